// kvrpack table: looks into the product's table files and checks them against a table
// structure description, creating and restructuring them on request, so that the demo
// product and the tests make their tables from a description and never from SQL.
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "dbcheck/CheckTableUnit.h"
#include "dbcheck/SqliteTableEngine.h"

namespace kvrpack {
namespace {

// The array position is the type code that TypeName looks up, so entry i names code i and the 42
// names cover codes 0 to 41; inserting a name anywhere but the end would shift every later code.
const char* const kTypeNames[] = {
    "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
    "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
    "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
    "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
    "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
    "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
    "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
    "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
    "ftOraTimeStamp", "ftOraInterval"};

// Codes past the table, 42 and above, print "?" rather than reading beyond the array; the bound
// comes from std::size, so appending names widens it.
std::string TypeName(uint8_t code) {
  return code < std::size(kTypeNames) ? kTypeNames[code] : "?";
}

// The option letters that give these options back through DecodeIndexOptions.
std::string OptionLetters(const kvr::TIndexDef& index) {
  // Letters come in a fixed order, P, U, D, I, then at most one compression letter; a primary
  // unique index with full compression gives "PUF", and an index with no options and no
  // compression gives an empty string.
  std::string letters;
  if (index.Options & kvr::ixPrimary) letters += 'P';
  if (index.Options & kvr::ixUnique) letters += 'U';
  if (index.Options & kvr::ixDescending) letters += 'D';
  if (index.Options & kvr::ixCaseInsensitive) letters += 'I';
  // Each compression value is handled by name with no default; icNone adds no letter.
  switch (index.Compression) {
    case kvr::TIndexCompression::icDuplicateByte:
      letters += 'B';
      break;
    case kvr::TIndexCompression::icTrailingByte:
      letters += 'T';
      break;
    case kvr::TIndexCompression::icFull:
      letters += 'F';
      break;
    case kvr::TIndexCompression::icNone:
      break;
  }
  return letters;
}

// The result keeps its trailing slash: "data/t.dat" gives "data/", "/t.dat" gives "/", and a bare
// "t.dat" gives "./".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

int Show(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("table");
  const std::string& path = args[0];
  kvr::TSqliteTableEngine engine;
  // Exists is checked before Open, so a missing file ends here with "no table file" and exit code
  // 1.
  auto table = engine.Table(FolderOf(path), kvr::TableFileName(path), false);
  if (!table->Exists()) return Fail("no table file " + path);
  table->Open();
  const kvr::TTableParams params = table->UserParams();
  std::cout << "table " << path << "\n"
            << "version " << params.UserMajorVersion << "." << params.UserMinorVersion
            << "  locale " << params.Locale << "  rows " << table->RecordCount() << "\n"
            << "fields:\n";
  // Each type is printed both as its numeric code and as the name TypeName gives it, so codes
  // without a name still show as "?" beside their number.
  for (const auto& field : table->FieldDefs())
    std::cout << "  " << field.Name << "  type " << int(field.DataType) << " ("
              << TypeName(field.DataType) << ")  size " << field.Size << "\n";
  std::cout << "indexes:\n";
  for (const auto& index : table->IndexDefs())
    std::cout << "  \"" << index.Name << "\"  fields " << index.Fields << "  options "
              << OptionLetters(index) << (index.Expression ? "  (expression or partial)" : "")
              << "\n";
  return 0;
}

int Check(const std::vector<std::string>& args) {
  bool update = false;
  std::vector<std::string> rest;
  // "--update" may stand anywhere among the arguments; every other argument keeps its order, so
  // "check d.xml --update a.dat b.dat" gives update true and rest d.xml, a.dat, b.dat.
  for (const auto& arg : args) {
    if (arg == "--update")
      update = true;
    else
      rest.push_back(arg);
  }
  // At least a description and one table file are needed.
  if (rest.size() < 2) return UsageError("table");
  kvr::TCheckTable checker;
  // With a handler the checker also names a table the description does not list.
  checker.FOnMessage = [](kvr::TCheckTable&, const std::string&) {};
  checker.SetStructureFile(rest[0]);
  // A failed load is reported through Loaded and FMessage, not by an exception, and ends the
  // command with exit code 1 before any table is touched.
  checker.LoadStructure();
  if (!checker.Loaded()) return Fail(checker.FMessage);
  bool allGood = true;
  for (size_t i = 1; i < rest.size(); ++i) {
    const std::string& path = rest[i];
    // The tool checks each table where it lies.
    checker.FDatabasePath = FolderOf(path);
    // FMessage is printed right after each CheckTable, because the next table's check writes its
    // own message into the same field.
    const bool good = checker.CheckTable(path, update);
    std::cout << (good ? "ok     " : "FAILED ") << checker.FMessage << "\n";
    // A failure does not stop the loop: every table is checked, and the exit code is 1 if any one
    // failed.
    allGood = allGood && good;
  }
  return allGood ? 0 : 1;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("table");
  // The subcommand word is dropped, so Show and Check see only their own arguments; an empty list
  // or an unknown word gives the usage line and exit code 2.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "show") return Show(rest);
  if (args[0] == "check") return Check(rest);
  return UsageError("table");
}

// A namespace-scope object, so the command joins the list during static initialization, before
// main runs.
const TCommandRegistration registration({
    "table",
    "show FILE.dat | check [--update] DESCRIPTION FILE.dat...",
    "show a table file, or check tables against a structure description",
    "table show FILE.dat\n"
    "  Prints the table's fields (name, type code and type, size), its indexes (name,\n"
    "  fields, option letters as a description writes them: P primary, U unique,\n"
    "  D descending, I case-insensitive, B/T/F compression), its user major and minor\n"
    "  version, locale and row count.\n"
    "\n"
    "table check [--update] DESCRIPTION FILE.dat...\n"
    "  Loads the structure description (a signed packet document of file type 4) and runs\n"
    "  the table checker on each table file, in the file's own folder, printing the\n"
    "  checker's message for each. Without --update nothing is changed: the message says\n"
    "  whether the table matches. With --update a missing table is created and an\n"
    "  existing one is restructured to the description (always, as the wizard does; its\n"
    "  rows are kept). Exits with 1 when the description cannot be used or any check\n"
    "  failed, 0 otherwise.",
    Run,
});

}  // namespace
}  // namespace kvrpack
