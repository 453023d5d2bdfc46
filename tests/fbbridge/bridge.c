/* fbclient.dll for Windows programs under Wine: a Winelib library that hands out the Linux i386
 * Firebird client's own master interface. The OO API is a table of cdecl function pointers with
 * the same layout on both sides, so objects pass through untouched; only the two exported entry
 * points are declared stdcall, as a Windows fbclient.dll declares them. */
#define _GNU_SOURCE /* dladdr */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dlfcn.h>

#include <windef.h>
#include <winbase.h>

typedef void* (*master_fn)(void);
typedef long (*sqlcode_fn)(const intptr_t*);

static void* client;
static master_fn real_master;
static sqlcode_fn real_sqlcode;

/* The i386 client reads firebird.conf and firebird.msg from $FIREBIRD. The folder "firebird"
 * beside this library holds a client-only configuration (there is no i386 engine, so every
 * attachment goes to the local server); whatever FIREBIRD said for the amd64 tools would name
 * the wrong plugins. */
static void set_client_root(void)
{
    Dl_info info;
    char dir[4096];
    char* slash;
    if (!dladdr((void*)set_client_root, &info) || !info.dli_fname) return;
    if (strlen(info.dli_fname) + sizeof "/firebird" >= sizeof dir) return;
    strcpy(dir, info.dli_fname);
    slash = strrchr(dir, '/');
    if (!slash) return;
    strcpy(slash, "/firebird");
    setenv("FIREBIRD", dir, 1);
}

static int load_client(void)
{
    if (client) return 1;
    set_client_root();
    /* RTLD_LOCAL keeps the client's own fb_get_master_interface from being found in place of
     * ours, and ours from being interposed on its internal calls. */
    client = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!client) {
        fprintf(stderr, "fbclient bridge: %s\n", dlerror());
        return 0;
    }
    real_master = (master_fn)dlsym(client, "fb_get_master_interface");
    real_sqlcode = (sqlcode_fn)dlsym(client, "isc_sqlcode");
    return real_master != NULL;
}

void* WINAPI bridge_fb_get_master_interface(void)
{
    return load_client() ? real_master() : NULL;
}

LONG WINAPI bridge_isc_sqlcode(const intptr_t* status)
{
    return (load_client() && real_sqlcode) ? (LONG)real_sqlcode(status) : 0;
}

BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(inst);
    return TRUE;
}
