// The database check pass: the last step of an install or update that touched tables. It
// runs one TCheckTable over every table of a list against a description file, updating
// each table, and reports through a small host: protocol lines, the caption above the
// progress bar and the bar itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

class TTableEngine;

class TCheckPassHost {
 public:
  virtual ~TCheckPassHost() = default;
  // A new protocol line (not written when it equals the last one), or with `appendToLast`
  // a blank and the text added to the last line.
  virtual void AddProtocolLine(const std::string& text, bool appendToLast) = 0;
  // Shows or hides the progress caption and bar together.
  virtual void ShowProgress(bool visible) = 0;
  // Bar position 0, minimum 0, maximum `total`.
  virtual void ProgressMax(int64_t total) = 0;
  // Bar position; pending window events are processed here.
  virtual void ProgressPosition(int64_t position) = 0;
  virtual void ProgressCaption(const std::string& text) = 0;
};

inline constexpr const char* kCheckPassHeader = "Проверка таблиц базы данных:";
inline constexpr const char* kCheckPassTableLine = "Таблица базы данных : ";
inline constexpr const char* kCheckPassCaption = "Построение индексного файла: ";

// Checks `tables` (full paths of table files) against the description at
// `descriptionPath`; the tables are looked up in the description's folder by their file
// names. Errors the checker lets through (a description that is not XML, a failed backup
// copy) leave the pass and reach the caller. `engine` is the table engine (SQLite when
// none is given).
void CheckDatabaseTables(TCheckPassHost& host, const std::vector<std::string>& tables,
                         const std::string& descriptionPath, TTableEngine* engine = nullptr);

}  // namespace kvr
