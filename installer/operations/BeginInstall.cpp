// BeginInstall.cpp - the install log's start line.
#include "operations/BeginInstall.h"

#include "operations/CreateShapes.h"

#include "engine/InstallLog.h"
#include "engine/InstallerState.h"
#include "engine/StringUtilities.h"
#include "engine/SymbolTable.h"

#include <ctime>

namespace {

// The local time in the C library's asctime form ("Thu Dec 17 10:42:25 2026"), at most 255
// characters, cut at its last line feed.
std::string LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[256] = {};
    if (localtime_r(&now, &local) == nullptr || asctime_r(&local, text) == nullptr)
        return {};
    std::string time(text);
    const size_t lineFeed = time.rfind('\n');
    if (lineFeed != std::string::npos)
        time.resize(lineFeed);
    return time;
}

} // namespace

Result& BeginInstall::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateWithoutAttributes<BeginInstall>(result, operation, attributes,
                                                 "Unrecognized attribute. {ContactTechSupport} (BeginInstall::Create)");
}

Result& BeginInstall::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& BeginInstall::Preflight(Result& result)
{
    const std::string time = LocalTimeText();
    const std::string folder = ToNativePath(InstallerState::Get().roots[InstallerState::kRootInstall]);
    const std::string product = InstallerProductData::Get().Substitute("{ProductName}");
    InstallLog::Get().Log(Localize("{Installing%sTo%sOn%s}", product.c_str(), folder.c_str(), time.c_str()));
    return result = Result::Ok();
}

Result& BeginInstall::Execute(Result& result)
{
    return result = Result::Ok();
}
