/* A stand-in for the DirectX redistributable's setup library in the Windows tests. Its answers come
   from the environment variable FAKE_DSETUP, "version revision licence setup" in decimal; each call
   appends its name and a space to FAKE_DSETUP_CALLS, so a test sees the calls across the loads. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static void Answers(long answers[4])
{
    char text[128] = "0 0 0 0";
    GetEnvironmentVariableA("FAKE_DSETUP", text, sizeof text);
    answers[0] = answers[1] = answers[2] = answers[3] = 0;
    sscanf(text, "%ld %ld %ld %ld", &answers[0], &answers[1], &answers[2], &answers[3]);
}

static void Record(const char* name)
{
    char calls[1024] = "";
    GetEnvironmentVariableA("FAKE_DSETUP_CALLS", calls, sizeof calls);
    if (strlen(calls) + strlen(name) + 2 < sizeof calls) {
        strcat(calls, name);
        strcat(calls, " ");
    }
    SetEnvironmentVariableA("FAKE_DSETUP_CALLS", calls);
}

__declspec(dllexport) INT WINAPI DirectXSetupGetVersion(DWORD* version, DWORD* revision)
{
    long answers[4];
    Answers(answers);
    Record("version");
    *version = (DWORD)answers[0];
    *revision = (DWORD)answers[1];
    return 1;
}

__declspec(dllexport) INT WINAPI DirectXSetupShowEULA(HWND parent)
{
    long answers[4];
    (void)parent;
    Answers(answers);
    Record("licence");
    return (INT)answers[2];
}

__declspec(dllexport) INT WINAPI DirectXSetupW(HWND parent, LPWSTR folder, DWORD flags)
{
    long answers[4];
    char text[64];
    (void)parent;
    Answers(answers);
    snprintf(text, sizeof text, "setup:%lu:%d", (unsigned long)flags, folder != NULL && folder[0] != 0);
    Record(text);
    return (INT)answers[3];
}
