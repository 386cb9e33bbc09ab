// CreateUninstallData.h - create_uninstall_data: writes the uninstall description file (its name from
// the script, "Uninstall.xml" when the engine adds the element) as a planned file of the install.
//
// The file, UTF-8 lines ended by CR LF:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <uninstall product="...">
//   <localization>
//   one "%-49s %s" line per text of the installer's localization table, name and value escaped
//   </localization>
//   <uninstall_file path="..." ATTRIBUTES /> per installed file, then <uninstall_folder ... /> per folder
//   the uninstall lines of the installer state, in the order they were added
//   </uninstall>
#pragma once

#include "operations/uninstall/UninstallFileOperation.h"

#include "engine/files/LineWriter.h"
#include "engine/conflict/ConflictManager.h"

class CreateUninstallData : public UninstallFileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    // Plans the file below the target root.
    Result& ConflictCheck(Result& result) override { return result = Register(); }
    // Writes the whole file into its working file. Every line is attempted; the result combines them.
    Result& Execute(Result& result) override;
};

// One line per listed object whose uninstall type is not skip, in list order: first the files as
// "<uninstall_file path=\"%s\" %s />", then the folders as "<uninstall_folder path=\"%s\" %s />", with
// the path in native form and escaped, and the object's uninstall attributes. The result combines
// every write. The update of an existing file appends its new entries with the same lines.
Result WriteUninstallObjectLines(LineWriter& writer, const ChangeList& files, const ChangeList& folders);
