// Socket helpers over loopback: listen, connect, accept, select, the net error and the select cap.
#include "system/net/Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Tarnvale::Net {
namespace {

// Exercises the socket helpers with real TCP connections inside one process. The fixture starts
// networking and opens a listening socket on a port it finds; its tests connect to that port, wait
// in Select until the listener is readable, and only then accept. Select takes arrays ended by
// kNoSocket and overwrites them with the sockets that are ready, so an array must be rebuilt or
// copied before it is used again. Failures are read back through the net error or the last socket
// error. The SocketHelpers tests need no listener and run without the fixture.
constexpr uint32_t kLoopback = 0x7F000001;

// Listens on the first free port of a range, so that parallel test processes do not collide.
uint16_t ListenOnFreePort(Socket* listening)
{
    // The base lies between 20000 and 39999, so the highest port tried is 39999 + 1999 = 41998,
    // which fits in 16 bits and cannot wrap.
    uint16_t base = static_cast<uint16_t>(20000 + (std::chrono::steady_clock::now().time_since_epoch().count() % 20000));
    for (uint16_t port = base; port < base + 2000; ++port) {
        if (Listen(listening, port))
            return port;
    }
    // ADD_FAILURE records the failure but does not leave the function; the ASSERT_NE in SetUp is
    // what stops the test, as a failed Listen leaves the socket at kNoSocket.
    ADD_FAILURE() << "no free port";
    return 0;
}

// One accepted connection over loopback: client and server ends, both blocking.
struct Pair {
    Socket client = kNoSocket;
    Socket server = kNoSocket;
    // Runs even when an ASSERT leaves the test early. An end that was never opened is still
    // kNoSocket, and closing that does nothing.
    ~Pair()
    {
        CloseSocket(&client, false);
        CloseSocket(&server, false);
    }
};

bool Connected(Socket listening, uint16_t port, Pair* pair)
{
    // A blocking connect can finish before anyone calls Accept, because the system completes the
    // handshake for a listening socket and queues the connection.
    if (!ConnectTo(&pair->client, Address{kLoopback, port}, true))
        return false;
    // Waiting first matters because the listener is non-blocking: Accept would not wait for the
    // connection by itself. The time-out is in microseconds, so this allows two seconds.
    Socket readable[] = {listening, kNoSocket};
    if (!Select(readable, nullptr, 2000000))
        return false;
    Address peer;
    if (!Accept(listening, &peer, &pair->server) || peer.ip != kLoopback)
        return false;
    // The accepted socket starts in the listener's non-blocking mode, so it has to be switched to
    // give the blocking end that Pair promises.
    return SetNonBlocking(pair->server, false);
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Startup());
        port_ = ListenOnFreePort(&listening_);
        ASSERT_NE(listening_, kNoSocket);
    }
    // GoogleTest calls this even after a fatal failure in SetUp. Sockets held by a test's locals
    // are already closed by then, so the listener is the last to close before Cleanup.
    void TearDown() override
    {
        CloseSocket(&listening_, false);
        Cleanup();
    }
    Socket listening_ = kNoSocket;
    uint16_t port_ = 0;
};

TEST_F(SocketTest, LoopbackConnectAcceptAndTransfer)
{
    Socket client = kNoSocket;
    // A non-blocking connect may succeed at once or still be under way. Both are valid over
    // loopback, so the checks for the pending case depend on the result.
    bool immediate = ConnectTo(&client, Address{kLoopback, port_}, false);
    ASSERT_NE(client, kNoSocket);
    if (!immediate) {
        EXPECT_TRUE(IsWouldBlock(GetLastSocketError()));
        // A pending connect reports its end by making the socket writable.
        Socket writable[] = {client, kNoSocket};
        ASSERT_TRUE(Select(nullptr, writable, 2000000));
        EXPECT_EQ(writable[0], client);
        EXPECT_EQ(writable[1], kNoSocket);
    }
    // Writable alone does not prove success, since a failed connect also ends the wait; a pending
    // error of 0 does.
    EXPECT_EQ(GetPendingError(client), 0);

    Socket readable[] = {listening_, kNoSocket};
    ASSERT_TRUE(Select(readable, nullptr, 2000000));
    EXPECT_EQ(readable[0], listening_);
    Socket server = kNoSocket;
    Address peer;
    ASSERT_TRUE(Accept(listening_, &peer, &server));
    EXPECT_EQ(peer.ip, kLoopback);

    ASSERT_TRUE(SetNonBlocking(client, false));
    ASSERT_EQ(Send(client, "ping", 4), 4);
    // The server end is still non-blocking here, so Receive could return -1 if it ran before the
    // four bytes arrived.
    Socket incoming[] = {server, kNoSocket};
    ASSERT_TRUE(Select(incoming, nullptr, 2000000));
    // The zeroed array is longer than the message, so the received bytes are followed by a NUL and
    // can be compared as a string.
    char text[8] = {};
    EXPECT_EQ(Receive(server, text, sizeof(text)), 4);
    EXPECT_STREQ(text, "ping");

    EXPECT_TRUE(CloseSocket(&client, true));
    EXPECT_EQ(client, kNoSocket);
    EXPECT_TRUE(CloseSocket(&server, false));
}

TEST_F(SocketTest, AcceptedSocketTakesTheListeningMode)
{
    Pair pair;
    ASSERT_TRUE(ConnectTo(&pair.client, Address{kLoopback, port_}, true));
    Socket readable[] = {listening_, kNoSocket};
    ASSERT_TRUE(Select(readable, nullptr, 2000000));
    ASSERT_TRUE(Accept(listening_, nullptr, &pair.server));
    // Nothing has been sent, so a blocking socket would hang in Receive. An immediate -1 with a
    // would-block error shows the inherited mode.
    char byte;
    EXPECT_EQ(Receive(pair.server, &byte, 1), -1);
    EXPECT_TRUE(IsWouldBlock(GetLastSocketError()));
}

TEST_F(SocketTest, RefusedConnectClearsTheSocketAndSetsTheNetError)
{
    // A port that was just free again: nothing listens there any more.
    CloseSocket(&listening_, false);
    // Cleared first, so that the error checked below can only come from this connect. The listener
    // is already closed and reset, which makes the close in TearDown harmless.
    SetError(0);
    Socket client = kNoSocket;
    EXPECT_FALSE(ConnectTo(&client, Address{kLoopback, port_}, true));
    EXPECT_EQ(client, kNoSocket);
    EXPECT_EQ(GetError(), kNetErrorConnect);
    EXPECT_NE(GetLastSocketError(), 0);
}

TEST_F(SocketTest, ListeningTwiceOnOnePortFailsToBind)
{
    // The fixture's listener still holds port_, so the bind step must fail.
    Socket second = kNoSocket;
    SetError(0);
    EXPECT_FALSE(Listen(&second, port_));
    EXPECT_EQ(second, kNoSocket);
    EXPECT_EQ(GetError(), kNetErrorBind);
}

TEST_F(SocketTest, SendToAClosedPeerFailsWithoutEndingTheProcess)
{
    Pair pair;
    ASSERT_TRUE(Connected(listening_, port_, &pair));
    CloseSocket(&pair.server, true);
    // Early sends may succeed because the system only buffers them before the peer's reset
    // arrives, hence up to 100 tries. On POSIX, a write to a closed connection raises SIGPIPE,
    // which ends the process by default; reaching three failures shows that this does not happen.
    std::vector<char> block(65536, 'x');
    // The first failure reports the reset; the sends after it meet a closed connection.
    int failures = 0;
    for (int i = 0; i < 100 && failures < 3; ++i) {
        if (Send(pair.client, block.data(), block.size()) < 0)
            ++failures;
    }
    EXPECT_EQ(failures, 3);
}

TEST_F(SocketTest, WouldBlockTranslation)
{
    Pair pair;
    ASSERT_TRUE(Connected(listening_, port_, &pair));
    // Provokes a genuine would-block error, so the table below uses the platform's own code
    // instead of a fixed number.
    ASSERT_TRUE(SetNonBlocking(pair.server, true));
    char byte;
    ASSERT_EQ(Receive(pair.server, &byte, 1), -1);
    int32_t wouldBlock = GetLastSocketError();
    ASSERT_TRUE(IsWouldBlock(wouldBlock));

    // Only a would-block error of a known operation is translated. The unknown operation 6999, the
    // error 0 and the unrelated error 12345 must come back unchanged.
    struct Case {
        int32_t operation;
        int32_t error;
        int32_t expected;
    } cases[] = {
        {kNetOperationConnect, wouldBlock, kNetConnectPending},
        {kNetOperationSend, wouldBlock, kNetTransferPending},
        {kNetOperationReceive, wouldBlock, kNetTransferPending},
        {6999, wouldBlock, wouldBlock},
        {kNetOperationConnect, 0, 0},
        {kNetOperationSend, 12345, 12345},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslateWouldBlock(c.operation, c.error), c.expected) << c.operation << " " << c.error;
}

TEST_F(SocketTest, SelectWatchesOnlyTheFirst64SocketsOfAList)
{
    constexpr int kCount = 70;
    // Created at its final size so that no Pair is copied: a copy would hold the same sockets, and
    // its destructor would close them too.
    std::vector<Pair> pairs(kCount);
    std::vector<Socket> list;
    for (Pair& pair : pairs) {
        ASSERT_TRUE(Connected(listening_, port_, &pair));
        list.push_back(pair.server);
    }
    list.push_back(kNoSocket);

    // Only sockets beyond the cap are readable: nothing watched becomes ready.
    for (int i = kSelectCap; i < kCount; ++i)
        ASSERT_EQ(Send(pairs[i].client, "x", 1), 1);
    // Select overwrites its list, so each call gets a fresh copy.
    std::vector<Socket> copy = list;
    EXPECT_FALSE(Select(copy.data(), nullptr, 100000));

    // Index 63 is the last one watched and 64 the first one ignored. Sockets 64 to 69 still have
    // unread data, yet only these two may be reported, moved to the front in list order and
    // followed by kNoSocket.
    ASSERT_EQ(Send(pairs[10].client, "x", 1), 1);
    ASSERT_EQ(Send(pairs[63].client, "x", 1), 1);
    copy = list;
    ASSERT_TRUE(Select(copy.data(), nullptr, 2000000));
    EXPECT_EQ(copy[0], pairs[10].server);
    EXPECT_EQ(copy[1], pairs[63].server);
    EXPECT_EQ(copy[2], kNoSocket);
}

TEST(SocketHelpers, SelectWithoutSocketsSleepsForTheTimeOut)
{
    Socket none[] = {kNoSocket};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Select(none, nullptr, 300000));
    // A zero time-out returns at once, so the 300 ms measured below come from the first call.
    EXPECT_FALSE(Select(nullptr, nullptr, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(SocketHelpers, SwitchingModesOfNoSocketSetsTheNetError)
{
    for (bool on : {true, false}) {
        SetError(0);
        EXPECT_FALSE(SetNonBlocking(kNoSocket, on));
        EXPECT_EQ(GetError(), on ? kNetErrorNonBlocking : kNetErrorBlocking);
    }
}

TEST(SocketHelpers, ClosingNoSocketDoesNothing)
{
    Socket none = kNoSocket;
    EXPECT_TRUE(CloseSocket(&none, true));
    EXPECT_EQ(none, kNoSocket);
}

// Windows asks for its sockets to be started before the system's resolver is used.
bool SocketsStarted()
{
#if defined(_WIN32)
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
#else
    return true;
#endif
}

// Whether the system's own resolver knows the name: a minimal root may have no hosts file and no
// name service, and then knows neither "localhost" nor the machine's own name.
bool TheSystemResolves(const char* name)
{
    // Only IPv4 results count, matching the 32-bit ip that Address holds.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return false;
    freeaddrinfo(found);
    return true;
}

TEST(SocketHelpers, ResolveHost)
{
    Address address;
    ASSERT_TRUE(ResolveHostFirst("127.0.0.1", &address));
    EXPECT_EQ(address.ip, kLoopback);
    // The .invalid top-level domain is reserved and never resolves. This check and the numeric one
    // come before the skip, so they also run on a machine without a name service.
    EXPECT_FALSE(ResolveHostFirst("no-such-host.invalid", &address));
    if (!SocketsStarted() || !TheSystemResolves("localhost"))
        GTEST_SKIP() << "this machine cannot resolve \"localhost\" (no hosts file, no name service)";
    ASSERT_TRUE(ResolveHostFirst("localhost", &address));
    EXPECT_EQ(address.ip >> 24, 127u);
}

// The machine's own name, when the system's own resolver knows it.
std::string OwnNameTheSystemResolves()
{
    // Zero-filled, with one byte less offered to gethostname, so that a name cut to fit still ends
    // in a NUL.
    char name[256] = {};
    if (!SocketsStarted() || gethostname(name, sizeof name - 1) != 0 || !TheSystemResolves(name))
        return {};
    return name;
}

TEST(SocketHelpers, ResolveHostWithoutANameIsTheMachinesOwn)
{
    if (OwnNameTheSystemResolves().empty())
        GTEST_SKIP() << "this machine cannot resolve its own name (no hosts entry, no name service)";
    Address records[4];
    // Goes in as the capacity of records.
    int count = 4;
    EXPECT_TRUE(ResolveHost(nullptr, records, &count));
    EXPECT_GE(count, 1);
}

TEST(SocketHelpers, ShuffleSpreadsTheFirstAddressEvenly)
{
    Address one[] = {{0x0A000001, 0}};
    SortAndShuffle(one, 1, 7);
    EXPECT_EQ(one[0].ip, 0x0A000001u);

    std::map<uint32_t, int> firsts;
    constexpr int kRuns = 3000;
    for (uint32_t seed = 0; seed < kRuns; ++seed) {
        // Every run starts from the same order, so only the seed can change which address comes
        // first.
        Address records[] = {{0xC0A80003, 0}, {0x0A000001, 0}, {0xC0A80001, 0}};
        SortAndShuffle(records, 3, seed * 7919u);
        // The sum wraps at 32 bits on both sides alike, so it still compares correctly. Together
        // with the check for distinct addresses it catches a record that was lost, changed or
        // doubled.
        uint32_t sum = records[0].ip + records[1].ip + records[2].ip;
        ASSERT_EQ(sum, 0xC0A80003u + 0x0A000001u + 0xC0A80001u);
        ASSERT_TRUE(records[0].ip != records[1].ip && records[1].ip != records[2].ip && records[0].ip != records[2].ip);
        ++firsts[records[0].ip];
    }
    ASSERT_EQ(firsts.size(), 3u);
    // An even spread gives each address 1000 first places in 3000 runs; 700 to 1300 are accepted.
    for (const auto& [ip, times] : firsts)
        EXPECT_NEAR(times, kRuns / 3, kRuns / 10) << std::hex << ip;
}

} // namespace
} // namespace Tarnvale::Net
