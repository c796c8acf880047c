/*
 * Parses the proxy port text and copies the update page's options onto the package list before a
 * download.
 */
#include "engine/InternetUpdate.h"

#include <charconv>

#include "engine/JobHost.h"
#include "packages/InternetSource.h"
#include "packages/ZNPPack.h"

namespace kvr {

int32_t ProxyPortNumber(const std::string& text) {
  int32_t port = 0;
  const char* end = text.data() + text.size();
  // The whole text must be consumed. "8080" gives 8080, "80a" and "" give 0, an overflowing number
  // gives 0, and "-1" gives -1.
  const auto [stop, error] = std::from_chars(text.data(), end, port);
  return error == std::errc() && stop == end ? port : 0;
}

void PrepareInternetUpdate(TZNPPackages& packages, TJobHost& host) {
  const TUpdateOptions options = host.UpdateOptions();
  packages.URL = CompleteUpdateURL(options.UpdateURL);
  packages.UseProxy = options.UseProxy;
  // With the proxy box unticked, the package list's proxy members keep whatever values they
  // already had.
  if (options.UseProxy) {
    packages.ProxyServer = options.ProxyAddr;
    packages.ProxyPort = ProxyPortNumber(options.ProxyPort);
    packages.ProxyUserName = options.UserName;
    packages.ProxyPassword = options.UserPassword;
  }
  packages.KeepAlive = options.KeepAlive;
  // The handlers capture the host by reference, so the host must outlive every transfer the
  // package list makes.
  packages.OnWorkBegin = [&host](TWorkMode, int64_t expected) { host.DoProgressMax(expected); };
  packages.OnWork = [&host](TWorkMode, int64_t count) { host.DoProgress(count); };
  packages.OnWorkEnd = [&host](TWorkMode) { host.DoProgressDone(); };
  packages.OnPackageLoad = [&host](const std::string& name) { host.DoProgressText(name); };
}

}  // namespace kvr
