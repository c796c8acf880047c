// The package list opened over the Internet. Kept apart from the rest of the list so that
// a program that never goes online (the maker's tool) links no HTTP client.
#include "packages/InternetSource.h"
#include "packages/ZNPPack.h"

namespace kvr {

bool TZNPPackages::OpenURL() {
  Reset(skInternet);
  auto source = std::make_unique<TInternetSource>();
  source->URL = URL;
  source->UseProxy = UseProxy;
  source->ProxyServer = ProxyServer;
  source->ProxyPort = ProxyPort;
  source->ProxyUserName = ProxyUserName;
  source->ProxyPassword = ProxyPassword;
  source->KeepAlive = KeepAlive;
  source->IsAborted = [this] { return Aborted; };
  source->OnWorkBegin = [this](TWorkMode mode, int64_t expected) {
    if (OnWorkBegin) OnWorkBegin(mode, expected);
  };
  source->OnWork = [this](TWorkMode mode, int64_t count) {
    if (OnWork) OnWork(mode, count);
  };
  source->OnWorkEnd = [this](TWorkMode mode) {
    if (OnWorkEnd) OnWorkEnd(mode);
  };
  source->OnStatus = [this](THttpStatus status, const std::string& text) {
    if (OnStatus) OnStatus(status, text);
  };
  source->OnDisconnected = [this] {
    if (OnDisconnected) OnDisconnected();
  };
  if (!source->Configure()) {
    CountError(source->LastError());
    return false;
  }
  return Open(std::move(source), skInternet, kMaxInternetRecords);
}

}  // namespace kvr
