/*
 * Lets one database component work in two modes, chosen by the Active setting. Direct mode hands
 * connecting, disconnecting and the connected state to the base class; in remote mode the state is
 * just a flag, set from the answer to a login post. DoConnect loads the settings first, so a
 * changed mode takes effect at the next connect.
 */
#include "data/InfoIBDatabase.h"

#include "data/FormPost.h"
#include "data/Settings.h"
#include "platform/ini/IniFiles.h"
#include "platform/ui/Dialogs.h"

namespace vendrola {

TInfoIBDatabase::TInfoIBDatabase() : FInfoMultiTierProps(std::make_unique<TInfoMultiTierProps>()) {}

TInfoIBDatabase::~TInfoIBDatabase() {
    // Done here because the base destructor could no longer reach this class's DoDisconnect, and
    // caught because an exception leaving a destructor ends the program.
    try {
        SetConnected(false);
    } catch (...) {
        // A detach that fails while the window goes away has nobody left to tell.
    }
    FInfoMultiTierProps.reset();
}

void TInfoIBDatabase::LoadRegProps() {
    // When off, the properties keep the values they already have.
    if (!UseRegProps) return;
    vcl::TIniFile ini(SettingsFileName());
    TInfoMultiTierProps& p = *FInfoMultiTierProps;
    p.Active = ini.ReadBool(SettingsSection, "WebServerActive", false);
    p.ShowWait = ini.ReadBool(SettingsSection, "WebServerShowWait", false);
    p.URL = ini.ReadString(SettingsSection, "URLBase", "");
    p.UseProxy = ini.ReadBool(SettingsSection, "ProxyEnabled", false);
    p.ProxyHost = ini.ReadString(SettingsSection, "ProxyHost", "");
    p.ProxyPort = ini.ReadInteger(SettingsSection, "ProxyPorta", 0);
    p.ProxyUser = ini.ReadString(SettingsSection, "ProxyUsuario", "");
    p.ProxyPass = ini.ReadString(SettingsSection, "ProxySenha", "");
    p.Compressed = ini.ReadBool(SettingsSection, "WebServerCompressed", false);
}

void TInfoIBDatabase::DoConnect() {
    LoadRegProps();
    const TInfoMultiTierProps& p = *FInfoMultiTierProps;
    if (!p.Active) {
        vcl::TIBDatabase::DoConnect();
        return;
    }
    TFormFields fields = {{"db", DatabaseName},
                          {"u", Params.Values("user_name")},
                          {"p", Params.Values("password")}};
    // Without AlwaysConnected no login is posted, and this preset answer marks the connection as
    // open.
    std::string answer = "true";
    if (AlwaysConnected) {
        // A client of its own with no proxy: the login never goes through the proxy.
        vcl::THttpClient http;
        answer = PostForm(http, p.URL + "/" + p.WebServer + "/login", fields);
    }
    std::string lowered = vcl::LowerCase(answer);
    // "True" connects and "false" brings the message; any other answer leaves it disconnected
    // without one.
    FRemoteConnected = lowered == "true";
    if (lowered == "false")
        vcl::MessageDlg("Não foi possível conectar. Usuário/Senha inválidos\r" + answer,
                        vcl::TMsgDlgType::mtError, vcl::mbOK);
}

void TInfoIBDatabase::DoDisconnect() {
    if (FInfoMultiTierProps->Active)
        FRemoteConnected = false;
    else
        vcl::TIBDatabase::DoDisconnect();
}

bool TInfoIBDatabase::GetConnected() {
    if (FInfoMultiTierProps->Active) return FRemoteConnected;
    return vcl::TIBDatabase::GetConnected();
}

bool IsRemote(const vcl::TIBDatabase* db) {
    // Gives null for a null pointer or a plain TIBDatabase, and both count as direct.
    auto* info = dynamic_cast<const TInfoIBDatabase*>(db);
    return info && info->InfoMultiTierProps().Active;
}

}  // namespace vendrola
