// HiddenChannelClient.cpp - the messages of hidden processing.
#include "app/channel/HiddenChannelClient.h"

#include "engine/InstallerEngine.h"

#include "system/net/Socket.h"

// Turns the installer's notifications into channel messages for a controlling program on the same
// machine, and that program's requests into calls on the engine. Connect must come first, as it
// creates the channel, starts it and says hello; before that the sending methods return false.
// Hello and done wait for an acceptance, while texts and progress are sent without waiting.
// Incoming requests arrive in OnMessage on the channel's receiver thread.
HiddenChannelClient::HiddenChannelClient(uint16_t port) : port_(port)
{
    Tarnvale::Net::Startup();
}

HiddenChannelClient::~HiddenChannelClient()
{
    // The channel goes first: its destructor stops the receiver and closes the socket, which must
    // happen before the network is cleaned up.
    channel_.reset();
    Tarnvale::Net::Cleanup();
}

// Send's 0 is not proof of an answer, since it also returns 0 with an empty reply when the channel
// closes. The code and argument are checked for that reason: an empty reply has code 0, not
// 0x7001.
bool HiddenChannelClient::SendAndAwaitAcceptance(CommChannel::ChannelHeader& header)
{
    CommChannel::Message reply;
    return channel_ != nullptr && channel_->Send(header, nullptr, &reply) == 0 &&
           reply.header.code == kCodeAccepted && reply.header.argument1 == 0;
}

bool HiddenChannelClient::Connect(int32_t kind, InstallerEngine* listener)
{
    channel_ = std::make_unique<CommChannel::CClientChannel>();
    // The callback gets the listener directly, because the receiver can deliver a request before
    // listener_ is set below.
    channel_->SetReceiveCallback(&HiddenChannelClient::OnMessage, listener);
    channel_->SetTiming(timing_);
    if (channel_->Start(port_, "127.0.0.1") != 0)
        return false;
    listener_ = listener;
    CommChannel::ChannelHeader hello;
    hello.code = kCodeHello;
    hello.argument1 = static_cast<uint32_t>(kind);
    // The process of the listener's window: the engine has none, so the field is 0.
    hello.argument2 = 0;
    return SendAndAwaitAcceptance(hello);
}

bool HiddenChannelClient::NotifyDone()
{
    CommChannel::ChannelHeader done;
    done.code = kCodeDone;
    done.argument1 = 1;
    return SendAndAwaitAcceptance(done);
}

bool HiddenChannelClient::SendText(std::string_view text, int32_t kind, int32_t flag)
{
    if (channel_ == nullptr)
        return false;
    std::vector<uint8_t> body(text.begin(), text.end());
    // The terminating zero travels with the text and counts in the length: "abc" has a body of 4
    // bytes, and an empty text has 1.
    body.push_back(0);
    CommChannel::ChannelHeader header;
    header.code = kCodeText;
    header.argument1 = static_cast<uint32_t>(kind);
    header.argument2 = static_cast<uint32_t>(flag);
    header.bodyLength = static_cast<uint32_t>(body.size());
    return channel_->Send(header, body.data(), nullptr) == 0;
}

// Returns false on any failed send, but asks the installer to close only if the connection itself
// is down and Connect had got as far as setting the listener.
bool HiddenChannelClient::SendProgress(int32_t value, int32_t scale)
{
    if (channel_ == nullptr)
        return false;
    CommChannel::ChannelHeader header;
    header.code = kCodeProgress;
    header.argument1 = static_cast<uint32_t>(value);
    header.argument2 = static_cast<uint32_t>(scale);
    if (channel_->Send(header, nullptr, nullptr) == 0)
        return true;
    // The controller is gone: the installer closes (during an install that cancels it).
    if (!channel_->IsConnectionLive() && listener_ != nullptr)
        InstallerEngine::RequestCloseInstaller();
    return false;
}

// Without a listener, requests are dropped. Replies that came too late for their sender also end
// up here and fall to the default case.
void HiddenChannelClient::OnMessage(const CommChannel::Message& message, void* user)
{
    if (user == nullptr)
        return;
    switch (message.header.code) {
    case kCodeDone: InstallerEngine::RequestCloseInstaller(); break;
    // Posted to the UI thread, which owns the window.
    case kCodeToggleProgress: InstallerEngine::RequestToggleProgressDialog(); break;
    default: break;
    }
}

std::unique_ptr<ChannelClient> MakeHiddenChannelClient(uint16_t port)
{
    return std::make_unique<HiddenChannelClient>(port);
}
