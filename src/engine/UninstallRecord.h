// The uninstall record: the items an install recorded, kept as a packet document (file
// type 5) beside the installed wizard, named like the wizard's program file with the
// extension ".uninst". Written after a successful install, read by the uninstall task.
#pragma once

#include <string>

#include "engine/JobControl.h"
#include "util/XmlDocument.h"

namespace kvr {

// The record's file name for a wizard's program file: kvrsetup -> kvrsetup.uninst.
std::string UninstallRecordName(const std::string& programFile);

// The record document of `items` plus the item of the record file itself, with the
// checksum set: CRC-32 from the packet start value over the whole text form written with
// the start value in `checksum`. None when the document cannot be created.
std::unique_ptr<TXmlDocument> BuildUninstallRecord(const TSetupItems& items,
                                                   const std::string& setupVersion,
                                                   const std::string& recordFolder,
                                                   const std::string& recordName, TDateTime date);

// Writes the record of the host's items into the program folder (nothing when there are no
// items). The file is replaced atomically; a failure to write leaves no record and is not
// reported.
void WriteUninstallRecord(TJobHost& host);

// Reads the record at `path` into the host's items and runs the uninstall job over them.
// A missing record is reported with a message box and nothing is removed.
TJobOutcome ReadUninstallRecord(TJobHost& host, const std::string& path);

}  // namespace kvr
