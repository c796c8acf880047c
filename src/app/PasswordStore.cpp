/*
 * Keeps the proxy password in the desktop secret store through secret-tool under one fixed
 * attribute pair. Each call runs through RunWithPipes with a 5000 ms limit, and a run that yields
 * no value counts as failure.
 */
#include "app/PasswordStore.h"

#include "platform/Process.h"

namespace kvr {

namespace {

const char* const kService = "kvrsetup";
const char* const kSetting = "proxy-password";

}  // namespace

TSecretToolStore::TSecretToolStore(std::string program) : FProgram(std::move(program)) {}

std::optional<std::string> TSecretToolStore::Load() {
  std::optional<std::string> secret =
      RunWithPipes({FProgram, "lookup", "service", kService, "setting", kSetting}, "", 5000);
  // An empty lookup result counts as nothing remembered, which matches Save clearing the entry for
  // an empty password.
  if (!secret || secret->empty()) return std::nullopt;
  return secret;
}

bool TSecretToolStore::Save(const std::string& password) {
  if (password.empty())
    return RunWithPipes({FProgram, "clear", "service", kService, "setting", kSetting}, "", 5000)
        .has_value();
  return RunWithPipes({FProgram, "store", "--label=KVR~Reports Setup: proxy password", "service",
                       kService, "setting", kSetting},
                      password, 5000)
      .has_value();
}

}  // namespace kvr
