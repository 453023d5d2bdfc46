// The WinHTTP client and the settings file on Windows, driven by tests/wine_net: reads
// C:\KVT\Bin\KVT.ini, logs in remotely, posts forms directly and through a proxy, and prints one
// "name=value" line per step for the native side to check.
//   net_wprog.exe SERVER_PORT CLOSED_PORT
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/InfoIBDatabase.h"
#include "data/FormPost.h"
#include "data/Settings.h"
#include "platform/ini/IniFiles.h"
#include "platform/net/HttpClient.h"
#include "tests/win32/support/WinTestUtil.h"

using wtest::HexBytes;
using wtest::PutLine;

namespace {

// Runs one step; an error is printed as its class and message instead of its result.
template <class F>
void Step(const std::string& name, F f) {
    try {
        PutLine(name, f());
    } catch (const vcl::EHTTPProtocolError& e) {
        PutLine(name, "EHTTPProtocolError " + std::to_string(e.StatusCode) + " " + e.Message());
    } catch (const vcl::ESocketError& e) {
        PutLine(name, "ESocketError " + e.Message());
    } catch (const std::exception& e) {
        PutLine(name, std::string("exception ") + e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: net_wprog SERVER_PORT CLOSED_PORT\n");
        return 2;
    }
    const std::string server = std::string("http://127.0.0.1:") + argv[1];
    const std::string closed = std::string("http://127.0.0.1:") + argv[2];

    vcl::TIniFile ini(vendrola::SettingsFileName());
    PutLine("file", vendrola::SettingsFileName());
    PutLine("proxyport", std::to_string(ini.ReadInteger("general", "PROXYPORTA", -1)));
    PutLine("trailing", std::to_string(ini.ReadInteger("General", "Trailing", -1)));
    PutLine("active", ini.ReadBool("General", "WebServerActive", false) ? "1" : "0");
    PutLine("support", vendrola::GetSupportDatabasePath());

    Step("login", [&] {
        vendrola::TInfoIBDatabase db;
        db.AlwaysConnected = true;
        db.DatabaseName = "servidor:D:\\KVT\\Dados\\KVTSUPORTE.FDB";
        db.Params.Add("user_name=joão");
        db.Params.Add("password=p&ss w");
        db.SetConnected(true);
        const auto& p = db.InfoMultiTierProps();
        return std::string(db.Connected() ? "1" : "0") + " useproxy=" + (p.UseProxy ? "1" : "0");
    });

    vcl::THttpClient http;
    vendrola::TFormFields fields = {
        {"z", "false"}, {"db", "C:\\Dados\\Base.fdb"}, {"p", ""},
        {"q", "SELECT 'Ação & cia' FROM T WHERE A = 50% + 1"}};
    Step("echo", [&] { return HexBytes(vendrola::PostForm(http, server + "/echo", fields)); });
    Step("binary", [&] { return HexBytes(http.Get(server + "/binary")); });
    Step("redirect", [&] { return vendrola::PostForm(http, server + "/moved", fields); });
    Step("error500", [&] { return vendrola::PostForm(http, server + "/fail", fields); });
    Step("refused", [&] { return vendrola::PostForm(http, closed + "/x", fields); });

    // Several requests under way at once in WinHTTP's asynchronous mode: the server answers
    // /together only once four of them are in. Each outcome as "groupN", N the request's number.
    Step("group", [&] {
        vcl::THttpRequestGroup group(http);
        for (int i = 0; i < 4; ++i) group.PostForm(server + "/together", {{"v", "n" + std::to_string(i)}});
        group.PostForm(server + "/fail", fields);
        group.PostForm(closed + "/x", fields);
        group.Get(server + "/big");
        const int started = group.Running();
        vcl::THttpRequestGroup::TDone done;
        int ended = 0;
        while (group.Next(done, true)) {
            ++ended;
            Step("group" + std::to_string(done.Id), [&] {
                if (done.Error) std::rethrow_exception(done.Error);
                if (done.Body.size() > 1000) {
                    unsigned sum = 0;
                    for (unsigned char c : done.Body) sum = sum * 31 + c;
                    return std::to_string(done.Body.size()) + " " + std::to_string(sum);
                }
                return done.Body;
            });
        }
        // Left with a request under way: the group goes without waiting for it.
        {
            vcl::THttpRequestGroup abandoned(http);
            abandoned.Get(server + "/slow");
        }
        return std::to_string(started) + " " + std::to_string(ended);
    });

    // Through the proxy named in the settings file (named differently from the target: Wine
    // sends a relative path when both are the same host).
    http.ProxyParams.ProxyServer = ini.ReadString("General", "ProxyHost", "");
    http.ProxyParams.ProxyPort = ini.ReadInteger("General", "ProxyPorta", 0);
    http.ProxyParams.BasicAuthentication = true;
    http.ProxyParams.ProxyUsername = ini.ReadString("General", "ProxyUsuario", "");
    http.ProxyParams.ProxyPassword = ini.ReadString("General", "ProxySenha", "");
    Step("proxied", [&] { return vendrola::PostForm(http, server + "/echo", {{"q", "a b"}}); });
    Step("groupproxied", [&] {
        vcl::THttpRequestGroup group(http);
        group.PostForm(server + "/echo", {{"q", "c d"}});
        vcl::THttpRequestGroup::TDone done;
        if (!group.Next(done, true)) return std::string("nothing");
        if (done.Error) std::rethrow_exception(done.Error);
        return done.Body;
    });
    return 0;
}
