// InstallerEngine.cpp - the operation list, the phases and the report rule.
#include "engine/InstallerEngine.h"

#include "engine/InstallLog.h"
#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/PendingVerdicts.h"
#include "engine/base/RUZArchive.h"
#include "engine/ProgressTracker.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

#include <algorithm>

namespace {

// Holds an install's operations in order, runs one phase at a time over them and decides after
// each result whether to go on. RunPhase hands every result to Report, which applies the rules for
// a cancel, a damaged patch and optional steps, and passes it to Record, which clears goOn, logs
// and collects. Verdicts of checks beside the install go to Record directly. Estimate has to
// complete before the phases that show progress, because it turns the weights into shares of 1.
// Cancel sets flags that Report polls, and a channel client from the registered maker carries
// progress and text to a controller.
ChannelClientMaker& Maker()
{
    // Null until SetChannelClientMaker is called, and EnableHiddenProcessing then returns false.
    // As a local static it is initialized at first use, whatever the start-up order of other
    // globals.
    static ChannelClientMaker maker = nullptr;
    return maker;
}

} // namespace

void SetChannelClientMaker(ChannelClientMaker maker)
{
    Maker() = maker;
}

ChannelClientMaker GetChannelClientMaker()
{
    return Maker();
}

InstallerEngine::~InstallerEngine()
{
    // The client was given a pointer to this engine in Connect, so it goes before the engine's
    // data is taken down.
    channelClient_.reset();
    ClearOps();
}

InstallerEngine& InstallerEngine::Get()
{
    static InstallerEngine engine;
    return engine;
}

void InstallerEngine::AddOp(std::unique_ptr<FileOperation> operation)
{
    operations_.push_back(std::move(operation));
}

void InstallerEngine::ClearOps()
{
    // Reset one by one because clear() alone does not promise the order in which the elements are
    // destroyed.
    for (std::unique_ptr<FileOperation>& operation : operations_)
        operation.reset();
    operations_.clear();
    // The ranges are indexes into the list just emptied and would point at the wrong operations of
    // the next one.
    uninstallSteps_.clear();
    bytesNeeded_ = 0;
}

void InstallerEngine::LeaveOutUninstallSteps()
{
    if (uninstallSteps_.empty())
        return;
    // From back to front, so that an erase does not move the ranges still to come: with [3,5) and
    // [8,10), erasing the first one first would shift the second to [6,8). This relies on the
    // ranges being marked in ascending order without overlap.
    for (auto steps = uninstallSteps_.rbegin(); steps != uninstallSteps_.rend(); ++steps)
        operations_.erase(operations_.begin() + static_cast<std::ptrdiff_t>(steps->first),
                          operations_.begin() + static_cast<std::ptrdiff_t>(steps->second));
    uninstallSteps_.clear();
    // The steps left out took their bytes and shares with them: remaining weights of 0.5 and 0.3
    // become 0.625 and 0.375, so the bar still reaches its end.
    ComputeEstimateTotals();
    InstallLog::Get().Log(Localize("No uninstall location is known: no uninstall data is written."));
}

namespace {

Result& RunOne(InstallerEngine::Phase phase, FileOperation& operation, Result& result)
{
    switch (phase) {
    case InstallerEngine::Phase::Validate: return operation.Validate(result);
    case InstallerEngine::Phase::Estimate: return operation.Estimate(result);
    case InstallerEngine::Phase::ConflictCheck: return operation.ConflictCheck(result);
    case InstallerEngine::Phase::Preflight: return operation.Preflight(result);
    case InstallerEngine::Phase::Execute: return operation.Execute(result);
    case InstallerEngine::Phase::Postflight: return operation.Postflight(result);
    }
    return result;
}

bool ShowsProgress(InstallerEngine::Phase phase)
{
    // Validate and Estimate come before the weights are rescaled, so slices cut from them would
    // not fit the range.
    return phase == InstallerEngine::Phase::Preflight || phase == InstallerEngine::Phase::Execute ||
           phase == InstallerEngine::Phase::Postflight;
}

} // namespace

bool InstallerEngine::RunPhase(Phase phase, std::vector<Result>& collected)
{
    bool goOn = true;
    float start = 0.0f;
    for (const std::unique_ptr<FileOperation>& operation : operations_) {
        Result result;
        if (ShowsProgress(phase)) {
            // The slices lie end to end: weights 0.25, 0.5 and 0.25 start at 0, 0.25 and 0.75. The
            // scope lasts until the result is reported.
            ProgressScope scope(start, operation->progressWeight);
            RunOne(phase, *operation, result);
            Report(std::move(result), collected, goOn, operation->Subject());
            start += operation->progressWeight;
        } else {
            RunOne(phase, *operation, result);
            Report(std::move(result), collected, goOn, operation->Subject());
        }
        // A check that failed beside the install stops it at the next step.
        if (goOn && phase == Phase::Execute)
            ReportVerdicts(TakeVerdicts(false), collected, goOn);
        // Asked after each step that ran, whatever its result, because the file stack keeps a
        // refused link apart from that result.
        ReportRefusedLink(collected, goOn, operation->Subject());
        if (!goOn)
            break;
    }
    // Without operations no report polls the cancel: the phase asks once itself.
    if (operations_.empty() && IsCanceled())
        Report(Result::Ok(), collected, goOn);
    InstallerState::Get().CloseAll();
    // Not after a stop: the operations behind it were not estimated, so the sums would be
    // incomplete.
    if (goOn && phase == Phase::Estimate)
        ComputeEstimateTotals();
    return goOn;
}

namespace {

// The sentence for a link refused below the game; none when the file stack refused none.
bool RefusedLinkSentence(Tarnvale::RefusedLink& link, Result& result)
{
    if (!Tarnvale::File::FirstRefusedLink(link))
        return false;
    const char* owner = link.owner.empty() ? "another user" : link.owner.c_str();
    result = Result::Error(Localize(
        (KeyOrDefault("Link%sOf%sIsNotFollowedRemoveOrRunAs%s",
                      "The entry %s is a link of the user %s that this run does not follow; removing it, or running "
                      "the update as %s, lets the update go on.") +
         " (InstallerEngine::ReportRefusedLink)")
            .c_str(),
        ToNativePath(link.path).c_str(), owner, owner));
    return true;
}

} // namespace

bool InstallerEngine::ReportRefusedLink(std::vector<Result>& collected, bool& goOn, std::string_view subject)
{
    Tarnvale::RefusedLink link;
    Result result;
    // The order matters: the flag is read first to spare the query, and exchange comes last, so
    // the single report is claimed only when there is a link, and by only one of two callers.
    if (refusedLinkReported_ || !RefusedLinkSentence(link, result) || refusedLinkReported_.exchange(true))
        return false;
    Report(std::move(result), collected, goOn, subject);
    return true;
}

void InstallerEngine::PutRefusedLinkFirst(std::vector<Result>& collected)
{
    Tarnvale::RefusedLink link;
    Result result;
    if (!RefusedLinkSentence(link, result))
        return;
    const std::string named = ToNativePath(link.path);
    collected.erase(std::remove_if(collected.begin(), collected.end(),
                                   [&](const Result& each) {
                                       // Drops an earlier copy of the sentence and each error
                                       // whose text contains the link's path, which includes
                                       // errors about files below it. Warnings that name the path
                                       // stay.
                                       return each.message == result.message ||
                                              (each.IsError() && each.message.find(named) != std::string::npos);
                                   }),
                    collected.end());
    // Copied, not moved, because the log line below still needs the message.
    collected.insert(collected.begin(), result);
    // ReportRefusedLink has already logged the sentence if the flag was set, so the log gets it
    // once.
    if (!refusedLinkReported_.exchange(true))
        InstallLog::Get().LogStatus(result);
}

void InstallerEngine::ComputeEstimateTotals()
{
    // Starts from zero because the totals may be computed again after steps are left out.
    bytesNeeded_ = 0;
    double sum = 0;
    for (const std::unique_ptr<FileOperation>& operation : operations_) {
        bytesNeeded_ += operation->bytesNeeded;
        sum += operation->progressWeight;
    }
    // Operations that all estimate nothing share the bar evenly, so that it still moves.
    const bool even = !(sum > 0);
    for (const std::unique_ptr<FileOperation>& operation : operations_) {
        // Weights 30 and 10 become 0.75 and 0.25; four operations without any weight get 0.25
        // each. An empty list never gets to the division.
        operation->progressWeight = even ? static_cast<float>(1.0 / static_cast<double>(operations_.size()))
                                         : static_cast<float>(operation->progressWeight / sum);
    }
}

void InstallerEngine::Report(Result result, std::vector<Result>& collected, bool& goOn, std::string_view subject)
{
    // Comes before the error rules, so after a cancel even a success stops the install, and a
    // failure is neither passed over nor blamed on the patch. A result that is CANCEL already
    // keeps its own message.
    if (IsCanceled() && result.level != ResultLevel::CANCEL)
        result = Result::Cancel(Localize("{InstallCanceled}"));
    // A step that failed where the patch file changed since a part of it was first read failed because
    // the patch is damaged, whatever the read said ("error 0"): that is said, once, and the install
    // stops, whether or not the patch may do without the step.
    if (result.level == ResultLevel::ERROR)
        if (Result changed = CheckedArchivesUnchanged(); changed.IsError()) {
            Record(std::move(changed), collected, goOn);
            return;
        }
    // A step the patch may do without is passed over. One that writes a file tells the user that the
    // file kept its old content, and why: that is a warning, not a note for the log alone.
    const bool passedOver = result.level == ResultLevel::ERROR && InstallerState::Get().IsNonfatal();
    // As a MESSAGE the failure is logged but not collected, and goOn stays as it was.
    if (passedOver && subject.empty())
        result.level = ResultLevel::MESSAGE;
    else if (passedOver && Tarnvale::File::GetKind(ToNativePath(subject).c_str()) == Tarnvale::kFileKindNone)
        // A new file: nothing installs it later but this patch.
        result = Result::Warning(Localize(KeyOrDefault("OptionalFile%sNotInstalled%s",
                                                       "The optional file %s was not installed, and stays missing "
                                                       "until the patch is installed again: %s")
                                              .c_str(),
                                          ToNativePath(subject).c_str(), result.message.c_str()));
    else if (passedOver)
        result = Result::Warning(
            Localize(KeyOrDefault("OptionalFile%sLeftAsItWas%s", "The optional file %s was left as it was: %s").c_str(),
                     ToNativePath(subject).c_str(), result.message.c_str()));
    // For example, a failed optional step on an existing file arrives here as a WARNING and the
    // install goes on; the same failure outside a nonfatal section is still an ERROR and stops it.
    Record(std::move(result), collected, goOn);
}

void InstallerEngine::ReportVerdicts(std::vector<Result> verdicts, std::vector<Result>& collected, bool& goOn)
{
    // All verdicts are recorded, even after one has cleared goOn. Because Report is bypassed, a
    // pending cancel does not replace them.
    for (Result& verdict : verdicts)
        Record(std::move(verdict), collected, goOn);
}

void InstallerEngine::Record(Result result, std::vector<Result>& collected, bool& goOn)
{
    // Done before the test for a repeated error, so a repeat still stops the install although it
    // is not logged again. goOn is only cleared here, never set, and the comparison relies on the
    // order of the levels.
    if (result.level >= ResultLevel::ERROR)
        goOn = false;
    // An error said already says nothing more the second time (a damaged patch that a step found, and
    // then the check of its signature).
    if (result.level == ResultLevel::ERROR && std::any_of(collected.begin(), collected.end(), [&](const Result& said) {
            return said.level == result.level && said.message == result.message;
        }))
        return;
    // Logged before the result is moved into the list, which would take its message away.
    InstallLog::Get().LogStatus(result);
    if (result.level > ResultLevel::MESSAGE)
        collected.push_back(std::move(result));
}

void InstallerEngine::Cancel()
{
    // IsCanceled tests committing_ too, so a cancel that passes this check just before the commit
    // begins is ignored as well.
    if (committing_)
        return;
    Shell().DisableCancelButton();
    // Set before canceled_, so a thread that sees the install canceled also sees that it was
    // requested.
    canceledByRequest_ = true;
    canceled_ = true;
}

bool InstallerEngine::EnableHiddenProcessing(bool enable, uint16_t port, bool toolsPatching)
{
    // Kept even when hidden processing is not enabled.
    toolsPatching_ = toolsPatching;
    if (!enable)
        return true;
    const ChannelClientMaker maker = GetChannelClientMaker();
    if (maker == nullptr)
        return false;
    channelClient_ = maker(port);
    if (channelClient_ == nullptr || !channelClient_->Connect(1001, this))
        return false;
    // The sending methods test only this flag before they use channelClient_, so it may be true
    // only while a connected client exists.
    channelConnected_ = true;
    return true;
}

void InstallerEngine::SendProgress(int32_t value, int32_t scale)
{
    if (channelConnected_)
        channelClient_->SendProgress(value, scale);
}

void InstallerEngine::SendStatusText(std::string_view text)
{
    SendChannelText(text, 0, 0);
}

bool InstallerEngine::SendChannelText(std::string_view text, int32_t kind, int32_t flag)
{
    // The flag is tested first because the pointer may be null while nothing is connected.
    return channelConnected_ && channelClient_->SendText(text, kind, flag);
}

bool InstallerEngine::NotifyChannelDone()
{
    return channelConnected_ && channelClient_->NotifyDone();
}

void InstallerEngine::RequestCloseInstaller()
{
    Shell().CloseMainWindow();
}

void InstallerEngine::RequestToggleProgressDialog()
{
    Shell().ToggleProgressDialog();
}

void InstallerEngine::ResetHiddenProcessing()
{
    // Cleared before the client is destroyed, so a later send does nothing instead of using a null
    // pointer. The flag is a plain bool, so no other thread may be sending at this time.
    channelConnected_ = false;
    toolsPatching_ = false;
    channelClient_.reset();
}
