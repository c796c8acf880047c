/*
 * Runs helper programs and an in-process socket server for network tests. Free loopback ports come
 * from binding port 0. External programs are started with posix_spawnp, their stdout and stderr
 * appended to a log file, and TChildProcess owns one pid. TTestCertificates makes a CA and leaf
 * certificates with openssl. TNginxServer and TTinyProxy write a configuration for a chosen port
 * and move to new ports until the server accepts connections. TFaultServer answers range requests
 * on its own thread with a fault the test picks for each request.
 */
#include "support/servers/TestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

extern char** environ;

namespace kvr::test {

namespace fs = std::filesystem;

namespace {

// Port 0 lets the kernel choose the port when the socket is bound.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream state after the write tells whether both the open and the write succeeded.
  return static_cast<bool>(out);
}

bool SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 also fails, so the loop cannot spin without progress.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::vector<char*> ArgumentVector(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers point into the strings of args, so args must outlive the returned vector.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& logFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads /dev/null as stdin, so it never waits on the test's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // stderr is made a copy of stdout, so both streams go in order into the one log file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  auto argv = ArgumentVector(args);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0], and the child gets the current environment, including
  // overrides the test has made.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

// Binds port 0, reads back the assigned port and closes the socket. The port is only known to be
// free at that moment, which is why StartOnFreePort retries. The result is 0 when any step fails.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = Loopback(0);
  int port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// Tries to connect every 20 ms until the limit; a successful connect means something is listening
// on the port.
bool WaitForPort(int port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int RunProgram(const std::vector<std::string>& args, const std::string& logFile) {
  const pid_t pid = Spawn(args, logFile);
  if (pid < 0) return -1;
  int status = 0;
  // waitpid is restarted when a signal interrupts it; any other error gives -1.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child ended by a signal also gives -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TChildProcess::Start(const std::vector<std::string>& args, const std::string& logFile) {
  // A child that is still running is stopped before the new one starts.
  Stop();
  FPid = Spawn(args, logFile);
  return FPid > 0;
}

bool TChildProcess::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  // With WNOHANG the pid comes back only once the child has exited; it is then reaped and
  // forgotten, so Stop does nothing later.
  if (waitpid(FPid, &status, WNOHANG) == FPid) {
    FPid = -1;
    return false;
  }
  return true;
}

void TChildProcess::Stop() {
  if (FPid <= 0) return;
  // SIGTERM first, then up to 5 s of polling every 10 ms, then SIGKILL and a blocking wait, so no
  // zombie is left.
  kill(FPid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FPid = -1;
}

// ---- certificates ----------------------------------------------------------------------

TTestCertificates::TTestCertificates(const std::string& folder) {
  fs::create_directories(folder);
  const std::string dir = fs::path(folder).string() + "/";
  // All openssl output goes to this log, which is read into Log at the end whether or not the
  // steps succeeded.
  const std::string log = dir + "openssl.log";
  CaFile = dir + "ca.crt";
  ServerCert = dir + "server.crt";
  ServerKey = dir + "server.key";
  SelfSignedCert = dir + "self.crt";
  SelfSignedKey = dir + "self.key";
  ExpiredCert = dir + "expired.crt";
  ExpiredKey = dir + "expired.key";
  OtherHostCert = dir + "other.crt";
  OtherHostKey = dir + "other.key";
  const std::string caKey = dir + "ca.key";
  // Each req call makes a fresh unencrypted P-256 key.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                       "-nodes"};
  auto req = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"openssl", "req"};
    all.insert(all.end(), ec.begin(), ec.end());
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, log) == 0;
  };
  // A leaf signed by the CA: key and request, then the signature with its extensions.
  auto leaf = [&](const std::string& cert, const std::string& key, const std::string& name,
                  const std::string& altNames, const std::string& days) {
    const std::string csr = cert + ".csr", ext = cert + ".ext";
    if (!WriteTextFile(ext,
                       "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                       "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                           altNames + "\n"))
      return false;
    // The key and the request are made first, then the CA signs the request with the extension
    // file.
    return req({"-keyout", key, "-out", csr, "-subj", "/CN=" + name}) &&
           RunProgram({"openssl", "x509", "-req", "-in", csr, "-CA", CaFile, "-CAkey", caKey,
                       "-CAcreateserial", "-days", days, "-sha256", "-extfile", ext, "-out", cert},
                      log) == 0;
  };
  // The && chain stops at the first failing step and leaves Ok false. The expired leaf gets -1
  // days, so its validity ends before now. The other-host leaf names a different host. The
  // self-signed certificate is not signed by the CA.
  Ok = req({"-x509", "-keyout", caKey, "-out", CaFile, "-subj", "/CN=kvrsetup test CA", "-days",
            "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign"}) &&
       leaf(ServerCert, ServerKey, "127.0.0.1", "IP:127.0.0.1,DNS:localhost", "2") &&
       leaf(ExpiredCert, ExpiredKey, "127.0.0.1", "IP:127.0.0.1,DNS:localhost", "-1") &&
       leaf(OtherHostCert, OtherHostKey, "updates.example.org", "DNS:updates.example.org", "2") &&
       req({"-x509", "-keyout", SelfSignedKey, "-out", SelfSignedCert, "-subj", "/CN=127.0.0.1",
            "-days", "2", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
  Log = ReadTextFile(log);
}

namespace {

// A server's command line; empty when its configuration could not be written.
struct TCommand {
  // Empty Args tells StartOnFreePort that writing the configuration failed.
  std::vector<std::string> Args;
};

// Starts a server on a free loopback port and waits up to 10 s for it to listen there.
// `configure` writes the configuration for a port and gives the command line. The port
// may be taken between choosing and binding it: a few are tried.
bool StartOnFreePort(TChildProcess& process, int& port, const std::string& output,
                     const std::function<TCommand(int)>& configure) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreeLoopbackPort();
    const TCommand command = configure(port);
    // A failed configuration or spawn ends the whole start at once, without trying another port.
    if (command.Args.empty() || !process.Start(command.Args, output)) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each check waits up to 100 ms. The loop also ends when the child exits, for example when its
    // port was taken, and the next attempt then uses a new port.
    while (std::chrono::steady_clock::now() < end && process.Running()) {
      if (WaitForPort(port, std::chrono::milliseconds(100))) return true;
    }
    // The child of a failed attempt is stopped before the next one, so only one server runs.
    process.Stop();
  }
  return false;
}

}  // namespace

// ---- nginx -----------------------------------------------------------------------------

TNginxServer::TNginxServer(std::string folder, std::string root, std::string certFile,
                           std::string keyFile)
    : FFolder(std::move(folder)),
      FRoot(std::move(root)),
      FCert(std::move(certFile)),
      FKey(std::move(keyFile)) {}

std::string TNginxServer::BaseURL() const {
  // The scheme is https exactly when a certificate was given; FPort is set by Start.
  return std::string(FCert.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(FPort);
}

bool TNginxServer::Start() {
  Stop();
  const std::string dir = fs::path(FFolder).string() + "/";
  // The temp folder holds the temp paths in the configuration below.
  fs::create_directories(dir + "temp");
  return StartOnFreePort(FProcess, FPort, dir + "nginx.out", [&](int port) {
    std::ostringstream conf;
    // With daemon and master_process off, nginx stays in the foreground as a single process. The
    // spawned pid is therefore the server that Stop signals.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    // When the test runs as root, the user line keeps nginx running as root.
    if (geteuid() == 0) conf << "user root;\n";
    conf << "pid " << dir << "nginx.pid;\n"
         << "error_log " << dir << "error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << dir << "temp/body;\n"
         << "  proxy_temp_path " << dir << "temp/proxy;\n"
         << "  fastcgi_temp_path " << dir << "temp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "temp/uwsgi;\n"
         << "  scgi_temp_path " << dir << "temp/scgi;\n"
         << "  log_format kvr '$connection $connection_requests \"$http_range\" $status "
            "$body_bytes_sent \"$http_user_agent\" \"$http_cache_control\" $remote_addr "
            "\"$request\"';\n"
         << "  access_log " << dir << "access.log kvr;\n"
         << "  keepalive_timeout 120s;\n  keepalive_requests 100000;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << (FCert.empty() ? "" : " ssl") << ";\n";
    if (!FCert.empty())
      conf << "    ssl_certificate " << FCert << ";\n    ssl_certificate_key " << FKey << ";\n";
    conf << "    root " << FRoot << ";\n"
         << "    location /moved/ { rewrite ^/moved/(.*)$ /$1 permanent; }\n"
         << ExtraConfig << "\n"
         << "  }\n}\n";
    if (!WriteTextFile(dir + "nginx.conf", conf.str())) return TCommand{};
    // -p sets the prefix folder, and -e sends startup errors to the same error.log.
    return TCommand{{"nginx", "-p", dir, "-e", dir + "error.log", "-c", dir + "nginx.conf"}};
  });
}

void TNginxServer::Stop() {
  FProcess.Stop();
}

std::string TNginxServer::ErrorLog() const {
  // The server's error log and its captured console output are returned as one text.
  return ReadTextFile(fs::path(FFolder).string() + "/error.log") +
         ReadTextFile(fs::path(FFolder).string() + "/nginx.out");
}

std::vector<TAccessLogEntry> TNginxServer::AccessLog() const {
  std::vector<TAccessLogEntry> entries;
  std::istringstream in(ReadTextFile(fs::path(FFolder).string() + "/access.log"));
  std::string line;
  // A quoted field of the log format ("..." with \" and \\ as nginx escapes them).
  auto quoted = [](std::istream& s) {
    std::string value;
    s >> std::ws;
    if (s.peek() != '"') return value;
    s.get();
    for (int c = s.get(); c != EOF && c != '"'; c = s.get()) {
      if (c == '\\') c = s.get();
      value.push_back(static_cast<char>(c));
    }
    return value;
  };
  while (std::getline(in, line)) {
    std::istringstream s(line);
    TAccessLogEntry e;
    // The fields are read in the order of the kvr log_format.
    s >> e.Connection >> e.ConnectionRequests;
    e.Range = quoted(s);
    s >> e.Status >> e.BodyBytes;
    e.UserAgent = quoted(s);
    e.CacheControl = quoted(s);
    s >> e.RemoteAddress;
    e.Request = quoted(s);
    // A line whose fields did not all parse leaves the stream failed and is skipped.
    if (s) entries.push_back(e);
  }
  return entries;
}

// nginx may write a log line after the client already has the response, so this polls every 5 ms
// for up to 5 s. It returns what is there, even if that is fewer than count entries.
std::vector<TAccessLogEntry> TNginxServer::AccessLog(size_t count) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto log = AccessLog();
  while (log.size() < count && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    log = AccessLog();
  }
  return log;
}

// ---- tinyproxy -------------------------------------------------------------------------

TTinyProxy::TTinyProxy(std::string folder, std::string user, std::string password)
    : FFolder(std::move(folder)), FUser(std::move(user)), FPassword(std::move(password)) {}

bool TTinyProxy::Start() {
  Stop();
  const std::string dir = fs::path(FFolder).string() + "/";
  fs::create_directories(dir);
  return StartOnFreePort(FProcess, FPort, dir + "tinyproxy.out", [&](int port) {
    std::ostringstream conf;
    // Only loopback clients are allowed, and each request must carry the user and password from
    // the constructor.
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
         << "LogFile \"" << dir << "tinyproxy.log\"\nLogLevel Info\n"
         << "Allow 127.0.0.1\nBasicAuth " << FUser << " " << FPassword << "\n";
    // Without ConnectPort lines tinyproxy tunnels to any port, the nginx of the test too.
    if (geteuid() == 0) conf << "User root\nGroup root\n";
    if (!WriteTextFile(dir + "tinyproxy.conf", conf.str())) return TCommand{};
    // -d keeps tinyproxy in the foreground, so the spawned pid is the proxy itself.
    return TCommand{{"tinyproxy", "-d", "-c", dir + "tinyproxy.conf"}};
  });
}

void TTinyProxy::Stop() {
  FProcess.Stop();
}

std::string TTinyProxy::Log() const {
  return ReadTextFile(fs::path(FFolder).string() + "/tinyproxy.log") +
         ReadTextFile(fs::path(FFolder).string() + "/tinyproxy.out");
}

// ---- the misbehaving server ------------------------------------------------------------

TFaultServer::TFaultServer(std::vector<uint8_t> content) : FContent(std::move(content)) {}

std::string TFaultServer::URL() const {
  // The request line is never read, so any path gets the same content.
  return "http://127.0.0.1:" + std::to_string(FPort) + "/rovivorevu.inst";
}

std::vector<std::string> TFaultServer::Ranges() const {
  // FRanges is filled by the server thread, so reads take the same lock.
  std::lock_guard guard(FLock);
  return FRanges;
}

bool TFaultServer::Start() {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) return false;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // The socket listens before the thread starts, so the port is known when Start returns.
  // Connections made before the first accept wait in the backlog of 16.
  if (bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(FListen, 16) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(FListen);
    FListen = -1;
    return false;
  }
  FPort = ntohs(address.sin_port);
  // FStop is reset so that a stopped server can be started again.
  FStop = false;
  FThread = std::thread([this] { Serve(); });
  return true;
}

void TFaultServer::Stop() {
  // Serve and Handle check FStop after each poll of at most 50 ms, so the join returns soon after.
  FStop = true;
  if (FThread.joinable()) FThread.join();
  if (FListen >= 0) close(FListen);
  FListen = -1;
}

void TFaultServer::Serve() {
  // Connections are served one at a time; a second client waits in the backlog until the first one
  // closes.
  while (!FStop) {
    pollfd p{FListen, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // FConnections counts accepted connections, so a test can see whether the client reused a
    // connection.
    ++FConnections;
    Handle(fd);
    close(fd);
  }
}

// Serves the requests of one connection, one after another, until it closes.
void TFaultServer::Handle(int fd) {
  std::string buffer;
  // Bytes after a header's end stay in buffer, so a request sent right behind the last one is not
  // lost.
  while (!FStop) {
    const size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      // The short poll timeout lets the loop check FStop while the client is silent.
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      // A closed peer or a receive error ends the connection.
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    std::string range;
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The header name matches in any case, and the value is what follows "bytes=". "Range:
      // bytes=100-199" gives "100-199"; a request with no Range leaves it empty.
      if (strncasecmp(line.c_str(), "Range: bytes=", 13) == 0) range = line.substr(13);
    }
    // A false answer makes Serve close the connection.
    if (!Answer(fd, range)) return;
  }
}

bool TFaultServer::Answer(int fd, const std::string& range) {
  int index = 0;
  {
    std::lock_guard guard(FLock);
    // index numbers requests across all connections from 0 and is passed to Decide.
    index = static_cast<int>(FRanges.size());
    FRanges.push_back(range);
  }
  // Without a Decide function every request is answered normally.
  const TFault fault = Decide ? Decide(index, range) : TFault::None;
  int64_t first = 0, last = -1;
  const size_t dash = range.find('-');
  if (dash != std::string::npos) {
    first = std::stoll(range.substr(0, dash));
    last = std::stoll(range.substr(dash + 1));
  }
  const int64_t size = static_cast<int64_t>(FContent.size());
  // With 150 bytes of content and range "100-199", last becomes min(199, 149) = 149, so the body
  // is 50 bytes. Without a dash, first 0 and last -1 give an empty body.
  last = std::min(last, size - 1);
  std::vector<uint8_t> body;
  if (first <= last) body.assign(FContent.begin() + first, FContent.begin() + last + 1);
  // A negative length leaves out Content-Length.
  auto headers = [&](const std::string& status, int64_t length) {
    std::string h = "HTTP/1.1 " + status + "\r\n";
    if (length >= 0) h += "Content-Length: " + std::to_string(length) + "\r\n";
    h += "Content-Type: application/octet-stream\r\n\r\n";
    return SendAll(fd, h.data(), h.size());
  };
  switch (fault) {
    case TFault::Status500: {
      const std::string text = "failed";
      return headers("500 Internal Server Error", static_cast<int64_t>(text.size())) &&
             SendAll(fd, text.data(), text.size());
    }
    case TFault::Drop:
      // The full length is announced but only half the body is sent before the connection closes;
      // a 50-byte body sends 25.
      headers("206 Partial Content", static_cast<int64_t>(body.size()));
      SendAll(fd, body.data(), body.size() / 2);
      return false;
    case TFault::ShortBody:
      // The header is sent after the cut, so it announces the shorter length and the response
      // holds one byte fewer than was asked for.
      if (!body.empty()) body.pop_back();
      break;
    case TFault::LongBody:
      // Ten 0x55 bytes are added, and the announced length includes them.
      body.resize(body.size() + 10, 0x55);
      break;
    case TFault::LongUnannounced:
      body.resize(body.size() + 10, 0x55);
      headers("206 Partial Content", -1);
      SendAll(fd, body.data(), body.size());
      return false;  // the end of the body is the end of the connection
    case TFault::IgnoreRanges:
      // The whole content comes back with status 200, whatever range was asked for.
      return headers("200 OK", size) && SendAll(fd, FContent.data(), FContent.size());
    case TFault::Stall: {
      headers("206 Partial Content", static_cast<int64_t>(body.size()));
      // Half the body is sent, then incoming data is read and thrown away until the client closes,
      // a receive fails or the server stops.
      SendAll(fd, body.data(), body.size() / 2);
      // Nothing more until the client goes away (or the server stops).
      char chunk[256];
      while (!FStop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && recv(fd, chunk, sizeof chunk, 0) <= 0) break;
      }
      return false;
    }
    case TFault::None:
      break;
  }
  // Without a fault the answer is always 206, even for a request with no Range.
  return headers("206 Partial Content", static_cast<int64_t>(body.size())) &&
         SendAll(fd, body.data(), body.size());
}

}  // namespace kvr::test
