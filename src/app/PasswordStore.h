// Where the proxy password is remembered between runs. It never goes into the registry in
// clear text: it is kept in the desktop's secret store when one answers, and otherwise not
// remembered at all.
#pragma once

#include <optional>
#include <string>

namespace kvr {

class TPasswordStore {
 public:
  virtual ~TPasswordStore() = default;
  // The remembered password; none when nothing is remembered or the store does not answer.
  virtual std::optional<std::string> Load() = 0;
  // Remembers the password (an empty one forgets it). False when the store did not take it.
  virtual bool Save(const std::string& password) = 0;
};

// The Secret Service through its command-line client (secret-tool of libsecret), started
// with an argument vector; the password travels through a pipe, never on a command line.
// A client that is missing, fails or does not answer within a few seconds counts as "no
// store".
class TSecretToolStore final : public TPasswordStore {
 public:
  explicit TSecretToolStore(std::string program = "secret-tool");
  std::optional<std::string> Load() override;
  bool Save(const std::string& password) override;

 private:
  std::string FProgram;
};

// Remembers nothing.
class TNoPasswordStore final : public TPasswordStore {
 public:
  std::optional<std::string> Load() override { return std::nullopt; }
  bool Save(const std::string&) override { return false; }
};

}  // namespace kvr
