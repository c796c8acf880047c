// Servers on loopback for the tests and benchmarks of the internet update: nginx over
// HTTPS with certificates made by a CA of the test's own, tinyproxy with basic
// authentication, and a small server of our own that misbehaves on purpose. Every server
// listens on a free port of 127.0.0.1 and is stopped when its object ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr::test {

// A port of 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds limit);
// Runs a program (argument vector, no shell) to its end, its output into `logFile`; the
// exit code, or -1 when it could not be run.
int RunProgram(const std::vector<std::string>& args, const std::string& logFile);
// The text of a whole file, empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

// A program running beside the test, ended with SIGTERM (SIGKILL after 5 s) by Stop.
class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess() { Stop(); }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  bool Start(const std::vector<std::string>& args, const std::string& logFile);
  bool Running();
  void Stop();

 private:
  pid_t FPid = -1;
};

// A CA made for the test and the certificates it and others signed, all in one folder.
// Keys are P-256 (fast to make).
struct TTestCertificates {
  // Makes everything in `folder` with openssl; Ok tells whether that worked.
  explicit TTestCertificates(const std::string& folder);
  bool Ok = false;
  std::string CaFile;                         // the CA to trust
  std::string ServerCert, ServerKey;          // for 127.0.0.1 and localhost, signed by the CA
  std::string SelfSignedCert, SelfSignedKey;  // for 127.0.0.1, signed by itself
  std::string ExpiredCert, ExpiredKey;        // for 127.0.0.1, signed by the CA, expired
  std::string OtherHostCert, OtherHostKey;    // for another host, signed by the CA
  std::string Log;                            // openssl's output
};

// One line of nginx's access log in the format TNginxServer writes.
struct TAccessLogEntry {
  int64_t Connection = 0;          // nginx's serial number of the connection
  int64_t ConnectionRequests = 0;  // the request's number on its connection
  std::string Range;               // the Range header as sent ("bytes=0-3"), "-" for none
  int Status = 0;
  int64_t BodyBytes = 0;
  std::string UserAgent, CacheControl, RemoteAddress, Request;
};

// nginx serving a folder over HTTPS (or HTTP when no certificate is given) on a free port
// of 127.0.0.1, its access log kept for the test. "/moved/X" is redirected to "/X".
class TNginxServer {
 public:
  TNginxServer(std::string folder, std::string root, std::string certFile = {},
               std::string keyFile = {});
  ~TNginxServer() { Stop(); }
  bool Start();
  void Stop();
  int Port() const { return FPort; }
  // Lines added to the server block (locations of a test's own), set before Start.
  std::string ExtraConfig;
  // "https://127.0.0.1:PORT" (no trailing '/').
  std::string BaseURL() const;
  std::vector<TAccessLogEntry> AccessLog() const;
  // The log once it holds at least `count` lines (nginx writes a line just after the reply
  // went out, so a client may be faster), or as it is after 5 s.
  std::vector<TAccessLogEntry> AccessLog(size_t count) const;
  std::string ErrorLog() const;

 private:
  std::string FFolder, FRoot, FCert, FKey;
  int FPort = 0;
  TChildProcess FProcess;
};

// tinyproxy on a free port of 127.0.0.1 that asks for basic authentication.
class TTinyProxy {
 public:
  TTinyProxy(std::string folder, std::string user, std::string password);
  ~TTinyProxy() { Stop(); }
  bool Start();
  void Stop();
  int Port() const { return FPort; }
  std::string Log() const;

 private:
  std::string FFolder, FUser, FPassword;
  int FPort = 0;
  TChildProcess FProcess;
};

// How TFaultServer answers one request.
enum class TFault {
  None,             // 206 with the range asked for
  Status500,        // 500 Internal Server Error
  Drop,             // headers for the range, half the body, then the connection is closed
  ShortBody,        // 206 with one byte less than asked for
  LongBody,         // 206 announcing and sending ten bytes more than asked for
  LongUnannounced,  // 206 without a length, ten bytes more than asked for, then closed
  IgnoreRanges,     // 200 with the whole content
  Stall,            // headers for the range, half the body, then nothing until the client goes
};

// A plain HTTP/1.1 server of our own with keep-alive, serving `content` by byte ranges
// and failing on purpose as `Decide` says for each request (numbered from 0).
class TFaultServer {
 public:
  explicit TFaultServer(std::vector<uint8_t> content);
  ~TFaultServer() { Stop(); }
  bool Start();
  void Stop();
  int Port() const { return FPort; }
  std::string URL() const;  // http://127.0.0.1:PORT/rovivorevu.inst

  std::function<TFault(int request, const std::string& range)> Decide;

  // The Range values received ("0-3"), in order, and how many connections were accepted.
  std::vector<std::string> Ranges() const;
  int Connections() const { return FConnections.load(); }

 private:
  void Serve();
  void Handle(int fd);
  bool Answer(int fd, const std::string& range);

  std::vector<uint8_t> FContent;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  mutable std::mutex FLock;
  std::vector<std::string> FRanges;
  std::thread FThread;
};

}  // namespace kvr::test
