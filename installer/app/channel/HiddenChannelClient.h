// HiddenChannelClient.h - the installer's side of hidden processing: hello, progress, texts and the
// end of the install to the controlling program over the local channel, and its two requests (close
// the installer, show or hide the progress window) back to the engine.
#pragma once

#include "app/channel/CommChannel.h"

#include "engine/ChannelClient.h"

#include <cstdint>
#include <memory>
#include <string_view>

enum HiddenChannelCode : uint16_t {
    kCodeAccepted = 0x7001,         // the controller's reply
    kCodeHello = 0x8001,            // to the controller
    kCodeDone = 0x8002,             // to the controller: the install is done; from it: close the installer
    kCodeProgress = 0x8003,         // to the controller
    kCodeText = 0x8004,             // to the controller
    kCodeToggleProgress = 0x8005,   // from the controller
};

class HiddenChannelClient : public ChannelClient {
public:
    explicit HiddenChannelClient(uint16_t port);
    ~HiddenChannelClient() override;

    bool Connect(int32_t kind, InstallerEngine* listener) override;
    bool NotifyDone() override;
    bool SendText(std::string_view text, int32_t kind, int32_t flag) override;
    bool SendProgress(int32_t value, int32_t scale) override;
    // The channel's receive callback; user is the listener.
    static void OnMessage(const CommChannel::Message& message, void* user);

    // Replaces the channel's waits before Connect (tests).
    void SetTiming(const CommChannel::Timing& timing) { timing_ = timing; }
    CommChannel::CClientChannel* GetChannel() { return channel_.get(); }

private:
    // Sends the header and waits for the controller's 0x7001 with argument 1 = 0.
    bool SendAndAwaitAcceptance(CommChannel::ChannelHeader& header);

    std::unique_ptr<CommChannel::CClientChannel> channel_;
    uint16_t port_;
    InstallerEngine* listener_ = nullptr;
    CommChannel::Timing timing_;
};

// The maker the engine creates its client with.
std::unique_ptr<ChannelClient> MakeHiddenChannelClient(uint16_t port);
