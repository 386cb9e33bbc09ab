// CreateShortcut.h - create_shortcut: a shell link in the target root to a file of the source,
// install or uninstall root. The link file is planned with the conflict manager like any installed
// file (conflict strategy, uninstall setting, rollback) and written after the commit.
#pragma once

#include "engine/base/FileOperation.h"
#include "engine/base/UninstallInfo.h"
#include "engine/conflict/ConflictResolution.h"

#include <cstdint>
#include <string>

class CreateShortcut : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // The path and the shortcut name are needed; the uninstall setting must suit a file.
    Result& Validate(Result& result) override;
    Result& Estimate(Result& result) override;
    // Plans the link file when its source will be there.
    Result& ConflictCheck(Result& result) override;
    Result& Execute(Result& result) override;
    // Writes the link, unless an earlier or later pass owns it; failures are WARNINGs.
    Result& Postflight(Result& result) override;

    Result SetOrigin(const char* value);
    Result SetPath(const char* value);
    Result SetShortcutName(const char* value);
    Result SetTooltip(const char* value);
    Result SetDesktopShortcut(const char* value);
    Result SetConflict(const char* value);
    Result SetUninstall(const char* value);
    Result SetOptional(const char* value);

private:
    std::string SourcePath() const;
    std::string LinkPath() const;
    // A desktop shortcut while the user chose none: the element does nothing.
    bool IsUnwantedDesktopShortcut() const;

    std::string path_;
    std::string shortcutName_;
    std::string tooltip_;
    bool desktopShortcut_ = false;
    bool optional_ = false;
    int32_t origin_ = 0; // 0 source root, 1 install root, 2 uninstall root
    UninstallInfo uninstall_;
    ConflictResolution conflict_;
};
