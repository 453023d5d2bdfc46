// Remote-mode settings of one connection; reloaded from the settings file at each connect.
#pragma once

#include <string>

namespace vendrola {

class TInfoMultiTierProps {
public:
    bool Active = false;                        // remote mode on ("WebServerActive")
    std::string URL;                            // server base, no trailing "/" ("URLBase")
    std::string WebServer = "ikvtwebserver.dll";  // server program appended to URL
    std::string AltWebServer = "kvtwebserver.exe";  // carried along, no request uses it
    bool Compressed = false;                    // ask for compressed SELECT answers
                                                // ("WebServerCompressed")
    std::string ProxyHost;                      // "ProxyHost"
    std::string ProxyPass;                      // "ProxySenha"
    int ProxyPort = 0;                          // "ProxyPorta"
    std::string ProxyUser;                      // "ProxyUsuario"; non-empty: proxy login
    bool UseProxy = false;                      // statements through the proxy ("ProxyEnabled")
    bool ShowWait = false;                      // wait window during statements
                                                // ("WebServerShowWait")
};

}  // namespace vendrola
