// InstallDirectX.h - install_directx: makes sure a minimum DirectX runtime is present. It works while
// the script is loaded (on the UI thread, before the install is confirmed): it finds the DirectX
// redistributable beside the installer or on the install disc, asks the user when there is none, and
// runs the DirectX setup. Execute reports again what the user went on without.
#pragma once

#include "engine/base/FileOperation.h"

#include <cstdint>
#include <string>

class InstallDirectX : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // A minimum version is needed; the setup's result, CANCEL when the user gives up, or SUCCESS with
    // the MESSAGE stored for Execute when the user goes on without DirectX.
    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;

    Result SetMinimumVersion(const char* value);
    Result SetVersionText(const char* value);
    Result SetDiscTitle(const char* value);
    Result SetDiscCheckFile(const char* value);
    Result SetDiscName(const char* value);

private:
    // The redistributable beside the installer, else the disc when a check file and a name are given.
    bool FindRedistributable() const;

    Result stored_;
    uint32_t minimumVersion_ = 0;
    uint32_t minimumRevision_ = 0;
    std::string versionText_;
    std::string discTitle_;
    std::string discCheckFile_;
    std::string discName_;
};
