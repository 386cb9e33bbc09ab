// ChannelClient.h - what the engine holds of the hidden-processing channel to a controlling program.
//
// The application makes the client: it registers its maker at start-up (the engine includes nothing
// of the application). The client calls the engine's request functions from its receiver thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

class InstallerEngine;

class ChannelClient {
public:
    virtual ~ChannelClient() = default;
    // Connects and says hello with the client kind; true only when the controller accepts.
    virtual bool Connect(int32_t kind, InstallerEngine* listener) = 0;
    // Tells the controller that the install is done and waits for its acknowledgement.
    virtual bool NotifyDone() = 0;
    virtual bool SendText(std::string_view text, int32_t kind, int32_t flag) = 0;
    // A failed send because the controller is gone closes the installer.
    virtual bool SendProgress(int32_t value, int32_t scale) = 0;
};

using ChannelClientMaker = std::unique_ptr<ChannelClient> (*)(uint16_t port);
// The maker of the clients EnableHiddenProcessing creates; without one hidden processing cannot connect.
void SetChannelClientMaker(ChannelClientMaker maker);
ChannelClientMaker GetChannelClientMaker();
