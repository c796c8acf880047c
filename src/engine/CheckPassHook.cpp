/*
 * Runs the table check pass for the install job. It hands the pass an adapter that forwards
 * protocol lines and progress calls to the job host unchanged.
 */
#include "engine/CheckPassHook.h"

#include "dbcheck/CheckPass.h"

namespace kvr {

namespace {

// The pass sees the wizard only through the job host.
class TJobCheckPassHost final : public TCheckPassHost {
 public:
  explicit TJobCheckPassHost(TJobHost& host) : FHost(host) {}
  void AddProtocolLine(const std::string& text, bool appendToLast) override {
    FHost.AddProtocolLine(text, appendToLast);
  }
  void ShowProgress(bool visible) override { FHost.ShowProgress(visible); }
  // The pass's maximum, position and caption map onto DoProgressMax, DoProgress and
  // DoProgressText.
  void ProgressMax(int64_t total) override { FHost.DoProgressMax(total); }
  void ProgressPosition(int64_t position) override { FHost.DoProgress(position); }
  void ProgressCaption(const std::string& text) override { FHost.DoProgressText(text); }

 private:
  TJobHost& FHost;
};

}  // namespace

void RunCheckDatabaseTables(TJobHost& host, const std::vector<std::string>& tables,
                            const std::string& descriptionPath) {
  // The adapter holds only a reference to the host and lives on the stack for the one call.
  TJobCheckPassHost passHost(host);
  CheckDatabaseTables(passHost, tables, descriptionPath);
}

}  // namespace kvr
