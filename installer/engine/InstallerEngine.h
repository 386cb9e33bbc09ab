// InstallerEngine.h - the engine that drives an install: its operation list, the phases it runs over
// the list, and the report rule that turns each operation's result into go on or stop.
#pragma once

#include "engine/ChannelClient.h"
#include "engine/base/FileOperation.h"
#include "engine/base/Result.h"
#include "engine/script/OperationSink.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class InstallerEngine : public OperationSink {
public:
    // The phases in the order of an install, each calling one phase operation of every operation.
    enum class Phase { Validate, Estimate, ConflictCheck, Preflight, Execute, Postflight };

    InstallerEngine() = default;
    // The channel client first, then every operation.
    ~InstallerEngine() override;
    InstallerEngine(const InstallerEngine&) = delete;
    InstallerEngine& operator=(const InstallerEngine&) = delete;

    static InstallerEngine& Get();

    // Appends an operation, taking ownership.
    void AddOp(std::unique_ptr<FileOperation> operation) override;
    // Deletes every operation in list order and forgets the byte estimate.
    void ClearOps();
    const std::vector<std::unique_ptr<FileOperation>>& GetOps() const { return operations_; }
    size_t GetOpCount() const override { return operations_.size(); }
    // The operations [first, last) that the end of install added for the uninstall data.
    void MarkUninstallSteps(size_t first, size_t last) override { uninstallSteps_.emplace_back(first, last); }
    uint64_t GetBytesNeeded() const { return bytesNeeded_; }

    // Runs one phase over the list in script order; false when the report rule stopped it. Preflight,
    // Execute and Postflight give each operation the slice of the current progress range that its
    // weight claims. A completed Estimate also sums the bytes and rescales the weights to add up to 1.
    // Whether the phase completed or stopped, every archive and repack target it left open is closed.
    bool RunPhase(Phase phase, std::vector<Result>& collected);
    // The report rule for one result: a pending cancel turns it into CANCEL; ERROR (outside a nonfatal
    // section) and CANCEL clear goOn; ERROR inside one becomes a MESSAGE, or, for an operation that
    // writes the file `subject`, a WARNING that the file was left as it was, and why; WARNING and worse
    // are collected; every result goes to the HTML install log.
    void Report(Result result, std::vector<Result>& collected, bool& goOn, std::string_view subject = {});
    // Records each verdict of a check that ran beside the install as the result of the step that began
    // it (never passed over: a check a step may do without is not run beside the install).
    void ReportVerdicts(std::vector<Result> verdicts, std::vector<Result>& collected, bool& goOn);
    // ERROR and worse clear goOn; WARNING and worse are collected; every result goes to the HTML log.
    void Record(Result result, std::vector<Result>& collected, bool& goOn);
    // A link below the game that the file stack refused to follow (File::FirstRefusedLink) since the
    // install started, reported once as an ERROR of the step `subject` through Report:
    // it names the link, its owner, and what lets the update go on. False when none is left to report.
    bool ReportRefusedLink(std::vector<Result>& collected, bool& goOn, std::string_view subject = {});
    // The same for a list of failures already collected: the link's sentence comes first, in place of
    // the failures that name the link (they say only what it made fail).
    void PutRefusedLinkFirst(std::vector<Result>& collected);

    // --- the steps of an install (InstallerEngineSteps.cpp) ---
    // Begins an install on the UI thread: resets the engine's companions, adds the comma-separated
    // names of the conditions text to the user conditions, shows the agreement page when there is one
    // and no destination is known, and goes on with LoadFileList. Ignored while installing.
    void Start(std::string_view conditions);
    // The continuations of the UI thread's steps; each may hand itself to a dialog, and any step that
    // gives up calls Finish at once.
    static void LoadFileList(int answer); // the agreement page's answer, 1 = go on
    static void ChooseLocation();
    static void ConfirmInstall(const char* target); // null when the user canceled
    // The worker thread's body: Install, then on failure the undo of every planned change, the
    // messages, and Finish posted to the UI thread.
    static void InstallThread(void* ignored);
    // Preflight, Execute, the commit and Postflight, each in its progress band.
    bool Install(std::vector<Result>& collected);
    // The last step, on the UI thread.
    static void Finish(void* ignored);
    // Writes the HTML install log when it holds an entry and has a path, then empties the entry.
    void WriteInstallLog();
    // A warning shown before the install began (a fault of the patch's lists, say): the next Start
    // logs it at the top of the install's entry in the HTML install log.
    void LogAtInstallStart(Result warning) { startupWarnings_.push_back(std::move(warning)); }

    bool IsInstalling() const { return installing_; }
    bool Succeeded() const { return succeeded_; }
    // A trial run (the option nondestructive) that got through Execute: it would have installed, and
    // everything it did was undone.
    bool TrialRunCompleted() const { return trialRunCompleted_; }
    const std::string& GetPatchNotesPath() const { return patchNotesPath_; }

    // Disables the progress window's cancel button, then marks the install canceled. Any thread. Once
    // the commit has begun the files are being put in place: a cancel is then ignored.
    void Cancel();
    bool IsCanceled() const { return canceled_ && !committing_; }
    // Canceled through Cancel (the window, the controller), not by a trial run undoing itself at its end.
    bool WasCanceledByRequest() const { return canceledByRequest_; }
    // A new install starts uncanceled, before its commit.
    void ClearCanceled()
    {
        canceled_ = false;
        canceledByRequest_ = false;
        committing_ = false;
    }

    // --- hidden processing ---
    // Keeps toolsPatching; with enable, creates the channel client for the port and connects it as
    // client kind 1001. False when it cannot connect (the client stays until exit).
    bool EnableHiddenProcessing(bool enable, uint16_t port, bool toolsPatching);
    bool IsChannelConnected() const { return channelConnected_; }
    bool GetToolsPatching() const { return toolsPatching_; }
    // Forward to the controller while connected, else nothing.
    void SendProgress(int32_t value, int32_t scale);
    void SendStatusText(std::string_view text);
    // The channel's text message (kind 1 messages, 3 after a cancel, 0 status); false when not sent.
    bool SendChannelText(std::string_view text, int32_t kind, int32_t flag);
    // Done, and waits for the controller's acknowledgement; false when not connected.
    bool NotifyChannelDone();
    // The controller's requests (receiver thread or UI thread).
    static void RequestCloseInstaller();
    static void RequestToggleProgressDialog();
    // Closes the channel and forgets the flags: at the program's end, while the services that the
    // client's receiver thread calls still exist, and in tests.
    void ResetHiddenProcessing();

private:
    void ComputeEstimateTotals();
    // Without an uninstall location the uninstall data has no place: the steps that the end of install
    // added for it are left out (a script's own uninstall elements stay), and the HTML log says so.
    void LeaveOutUninstallSteps();

    std::vector<std::unique_ptr<FileOperation>> operations_;
    std::vector<std::pair<size_t, size_t>> uninstallSteps_;
    std::vector<Result> startupWarnings_;
    uint64_t bytesNeeded_ = 0;
    std::atomic<bool> canceled_{false};
    std::atomic<bool> canceledByRequest_{false};
    std::atomic<bool> committing_{false}; // set by the worker when the commit begins
    // Set on the UI thread before the worker starts, cleared by the worker before it posts Finish.
    std::atomic<bool> installing_{false};
    // Written by the worker; Finish reads them after the worker's post, on the UI thread.
    std::string patchNotesPath_;
    bool succeeded_ = false;
    bool trialRunCompleted_ = false;
    std::atomic<bool> refusedLinkReported_{false};
    std::unique_ptr<ChannelClient> channelClient_;
    // Set on the UI thread during start-up, before any other thread reads them.
    bool channelConnected_ = false;
    bool toolsPatching_ = false;
};
