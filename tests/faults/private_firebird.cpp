// A Firebird server of one's own for a run of the suite with a SYSDBA password of one's choosing,
// so that the system's server keeps its own:
//   VENDROLA_PRIVATE_FB_PASSWORD='a;b c' private_firebird FILE
// writes FILE as the Firebird package writes its password file, prints "VENDROLA_TEST_FB_PORT=N"
// and "VENDROLA_TEST_FB_PASSWORD_FILE=FILE", and serves until SIGTERM or SIGINT. The password is
// read from the environment, not the command line. VENDROLA_PRIVATE_FB_BIND names the address it
// listens on (default 127.0.0.1), VENDROLA_PRIVATE_FB_CONF lines added to its firebird.conf.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/faults/PrivateFirebird.h"

int main(int argc, char** argv) {
    const char* pw = std::getenv("VENDROLA_PRIVATE_FB_PASSWORD");
    if (argc != 2 || !pw || !*pw) {
        std::fprintf(stderr, "usage: VENDROLA_PRIVATE_FB_PASSWORD=... private_firebird PASSWORD_FILE\n");
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    try {
        const char* bind = std::getenv("VENDROLA_PRIVATE_FB_BIND");
        const char* conf = std::getenv("VENDROLA_PRIVATE_FB_CONF");
        vendrola::test::PrivateFirebird fb(pw, "SuperClassic", bind && *bind ? bind : "127.0.0.1",
                                           conf ? conf : "");
        std::ofstream(argv[1], std::ios::binary) << "ISC_USER=sysdba\nISC_PASSWORD=\"" << pw << "\"\n";
        std::printf("VENDROLA_TEST_FB_PORT=%d\nVENDROLA_TEST_FB_PASSWORD_FILE=%s\n", fb.Port(), argv[1]);
        std::fflush(stdout);
        int sig = 0;
        sigwait(&set, &sig);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "private_firebird: %s\n", e.what());
        return 1;
    }
    return 0;
}
