// The description an update brings, compared with the installed one by the real update
// job: which tables go to the check pass, which datasets are rewritten after a backup.
#include "InstallTestSupport.h"
#include "engine/PackageJob.h"
#include "engine/UpdateJob.h"
#include "engine/UpdateRules.h"
#include "support/DescriptionFiles.h"

namespace kvr::test {
namespace {

// Runs the real update job over an install whose dataset description differs from the one the
// update brings. It checks which tables are backed up and rewritten, which go to the check pass as
// new or as present, and where the description ends up. InstallWith installs tables and a
// description with the install job and then switches to update mode. Update writes a container and
// runs the job, which fills Run, and Checked reads back from the protocol the tables the check
// pass named. kScript makes the install register the program and data folders in the registry, and
// the update job finds them there.
const std::string kScript = R"(<?xml version="1.0" encoding="UTF-8"?>
<script>
  <item ItemType="98" Value="HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRRoot" ItemValue="{app}"/>
  <item ItemType="98" Value="HKEY_LOCAL_MACHINE\SOFTWARE\ORVEK\ROVIvorevu\KVRData" ItemValue="{appdata}"/>
</script>
)";

TDatasetDef Dataset(const std::string& name, const std::string& version,
                    const std::string& extraField = {}) {
  // Every dataset has the fields id and name and one index on id. Only the name and the version
  // vary, unless extraField adds a third field, which changes the structure while the version
  // stays the same.
  TDatasetDef dataset{name, version, {{"id", "3", "0"}, {"name", "1", "40"}}, {{"", "id", "PU"}}};
  if (!extraField.empty()) dataset.Fields.push_back({extraField, "1", "20"});
  return dataset;
}

std::string DescriptionText(const std::vector<TDatasetDef>& datasets) {
  // This text is what the update container carries, and what the description left in the data
  // folder is compared with byte for byte.
  auto doc = MakeDescription(datasets);
  TMemoryStream out;
  doc->SaveToStream(out);
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

class UpdateDescriptionTest : public InstallSandboxTest {
 protected:
  // Installs tables and the description `installed` with the real install job.
  void InstallWith(const std::vector<TDatasetDef>& installed) {
    // orders has a blob and an index beside it, clients has neither, and the description and the
    // script are installed with them.
    PutContainer({{ptTable, "orders.dat", "orders v3"},
                  {ptTable, "orders.blb", "orders blob v3"},
                  {ptTable, "orders.idx", "orders index"},
                  {ptTable, "clients.dat", "clients v1"},
                  {ptStructure, "kvrdatabase.dbs", DescriptionText(installed)},
                  {ptScript1, "kvrsetup.xml", kScript}});
    ASSERT_EQ(RunInstallPackageJob(Host, Container()), TJobOutcome::Finished) << Host.Protocol();
    // Later calls run as an update from a file.
    Host.GlobalValues.SetupMode = smUpdateFromFile;
  }
  TJobOutcome Update(const std::vector<TTestPackage>& list) {
    const std::string file = (Root / "update.inst").string();
    WriteContainer(file, list);
    // Each call resets the protocol and Run, so Checked and Run describe only this update.
    Host.Lines.clear();
    Run = {};
    return RunUpdatePackageJob(Host, file, &Run);
  }
  std::vector<std::string> Checked() const {
    std::vector<std::string> tables;
    const std::string prefix = "Таблица базы данных : ";
    for (const std::string& line : Host.Lines)
      if (line.starts_with(prefix))
        tables.push_back(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
    return tables;
  }
  TUpdateRun Run;
};

TEST_F(UpdateDescriptionTest, ADatasetWhoseVersionRoseIsRewrittenAfterABackup) {
  // Then orders rises from version 3 to 4, notes keeps version 1 but gains a field, regions is
  // new, and clients is unchanged.
  InstallWith({Dataset("orders.dat", "3"), Dataset("clients.dat", "1"), Dataset("notes.dat", "1")});
  const std::string data = DataFolder();
  const std::vector<TDatasetDef> next = {Dataset("orders.dat", "4"), Dataset("clients.dat", "1"),
                                         Dataset("notes.dat", "1", "text"),
                                         Dataset("regions.dat", "1")};
  EXPECT_EQ(Update({{ptTable, "orders.dat", "orders v4"},
                    {ptTable, "orders.blb", "orders blob v4"},
                    {ptTable, "clients.dat", "clients v2"},
                    {ptStructure, "kvrdatabase.dbs", DescriptionText(next)}}),
            TJobOutcome::Finished)
      << Host.Protocol();
  // Before the rewrite, orders.dat and its blob are saved as .bkp in Backup. clients.dat is not
  // saved, and the index orders.idx is deleted rather than rewritten.
  EXPECT_EQ(ReadFileText(data + "Backup/orders.dat.bkp"), "orders v3");
  EXPECT_EQ(ReadFileText(data + "Backup/orders.blb.bkp"), "orders blob v3");
  EXPECT_FALSE(fs::exists(data + "Backup/clients.dat.bkp"));
  EXPECT_FALSE(fs::exists(data + "orders.idx"));
  // The blob is rewritten from the update even though a blob file was already present.
  EXPECT_EQ(ReadFileText(data + "orders.blb"), "orders blob v4");
  // Rewritten, new or changed: checked as new tables. The present tables were compared as
  // they were found (orders.dat before its description came), so orders.dat is checked in
  // both passes.
  EXPECT_EQ(Run.NewTables, (std::vector<std::string>{data + "orders.dat", data + "notes.dat",
                                                     data + "regions.dat"}));
  EXPECT_EQ(Run.ExistingTables,
            (std::vector<std::string>{data + "orders.dat", data + "clients.dat"}));
  EXPECT_EQ(Run.DescriptionPath, data + "kvrdatabase.dbs");
  // The new description replaces the installed one in the data folder.
  EXPECT_EQ(ReadFileText(data + "kvrdatabase.dbs"), DescriptionText(next));
  for (const char* line :
       {"Копируем файл : %orders.dat ...OK", "Копируем файл : %orders.blb ...OK"}) {
    std::string text = line;
    text.replace(text.find('%'), 1, data);
    EXPECT_NE(std::find(Host.Lines.begin(), Host.Lines.end(), text), Host.Lines.end()) << text;
  }
  // The check pass names the new tables first and then the present ones, which is why orders.dat
  // appears twice.
  EXPECT_EQ(Checked(),
            (std::vector<std::string>{data + "orders.dat", data + "notes.dat", data + "regions.dat",
                                      data + "orders.dat", data + "clients.dat"}));
}

TEST_F(UpdateDescriptionTest, AnInstalledDescriptionWithTwoDatasetsCountsAsAbsent) {
  // With only these two datasets installed, the installed description is treated as absent. No
  // dataset counts as raised, so nothing is backed up or deleted.
  InstallWith({Dataset("orders.dat", "3"), Dataset("clients.dat", "1")});
  const std::string data = DataFolder();
  const std::vector<TDatasetDef> next = {Dataset("orders.dat", "4"), Dataset("clients.dat", "1"),
                                         Dataset("regions.dat", "1")};
  EXPECT_EQ(Update({{ptTable, "orders.dat", "orders v4"},
                    {ptStructure, "kvrdatabase.dbs", DescriptionText(next)}}),
            TJobOutcome::Finished)
      << Host.Protocol();
  EXPECT_FALSE(fs::exists(data + "Backup")) << "nothing is backed up";
  EXPECT_TRUE(fs::exists(data + "orders.idx"));
  // Every dataset of the new description is listed as new, in the order clients, orders, regions
  // rather than the description's own order. orders.dat is also present, because its table came in
  // the update.
  EXPECT_EQ(Run.NewTables, (std::vector<std::string>{data + "clients.dat", data + "orders.dat",
                                                     data + "regions.dat"}));
  EXPECT_EQ(Run.ExistingTables, std::vector<std::string>{data + "orders.dat"});
}

TEST_F(UpdateDescriptionTest, WithoutAnInstalledDescriptionEveryDatasetIsListed) {
  InstallWith({Dataset("orders.dat", "3"), Dataset("clients.dat", "1"), Dataset("notes.dat", "1")});
  const std::string data = DataFolder();
  // With no description installed, every dataset of the new one is a candidate, but only names
  // that are plain file names are kept.
  fs::remove(data + "kvrdatabase.dbs");
  EXPECT_EQ(
      Update({{ptStructure, "kvrdatabase.dbs",
               DescriptionText({Dataset("orders.dat", "4"), Dataset("../outside.dat", "1")})}}),
      TJobOutcome::Finished);
  EXPECT_EQ(Run.NewTables, std::vector<std::string>{data + "orders.dat"})
      << "a dataset name that is not a plain file name is not a table of the folder";
  EXPECT_FALSE(fs::exists(data + "Backup"));
  // Nothing is made in the folder above the data folder for ../outside.dat.
  EXPECT_FALSE(fs::exists(Root / "home" / "Orvek" / "ROVIvorevu" / "outside.dat"));
}

TEST_F(UpdateDescriptionTest, ACancelledUpdateStillChecksTheTablesGatheredSoFar) {
  InstallWith({Dataset("orders.dat", "3"), Dataset("clients.dat", "1"), Dataset("notes.dat", "1")});
  const std::string data = DataFolder();
  // The hook stops the job as soon as a.txt has been copied, so later.dat, which comes after it,
  // is never written.
  Host.OnProtocolLine = [&](const std::string& line) {
    if (line == "Копируем файл : " + AppFolder() + "a.txt ...OK") Host.Running = false;
  };
  EXPECT_EQ(Update({{ptTable, "notes.dat", "notes"},
                    {ptTable, "clients.dat", "clients v2"},
                    {ptProgram, "a.txt", "a"},
                    {ptTable, "later.dat", "later"}}),
            TJobOutcome::Cancelled);
  EXPECT_FALSE(fs::exists(data + "later.dat"));
  // The cancelled update still checks the two tables gathered before the stop: notes.dat as new
  // and clients.dat as present.
  EXPECT_EQ(Checked(), (std::vector<std::string>{data + "notes.dat", data + "clients.dat"}));
  EXPECT_EQ(Host.Lines.back(), "Обновление программы прервано !");
}

}  // namespace
}  // namespace kvr::test
