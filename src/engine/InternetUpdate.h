// What an update over the Internet sets up on its package list before OpenURL: the
// container's address and the page's proxy and keep-alive choices, and the transfer events
// wired to the progress bar and its caption.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

class TZNPPackages;
class TJobHost;

// The proxy port as typed: its number, 0 when the text is not a number (a number outside
// the ports is passed on, and the client refuses it).
int32_t ProxyPortNumber(const std::string& text);

// Fills URL (completed with CompleteUpdateURL), the proxy members (only when the page's
// proxy box is ticked) and KeepAlive from the host's update options, and connects the
// transfer events: the start of a transfer to DoProgressMax, each step to DoProgress, the
// end to DoProgressDone and the start of each package to DoProgressText with its name.
void PrepareInternetUpdate(TZNPPackages& packages, TJobHost& host);

}  // namespace kvr
