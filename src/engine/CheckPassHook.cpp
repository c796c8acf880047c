#include "engine/CheckPassHook.h"

namespace kvr {

// This build does not carry the table checker: the protocol says so, and the tables stay
// as the package brought them. Nothing is reported as checked.
void RunCheckDatabaseTables(TJobHost& host, const std::vector<std::string>& tables,
                            const std::string& /*descriptionPath*/) {
  if (tables.empty()) return;
  host.AddProtocolLine("Проверка структуры таблиц недоступна в этой сборке программы !");
}

}  // namespace kvr
