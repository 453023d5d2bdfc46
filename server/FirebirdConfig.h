// The Firebird configuration of the server's own process (a folder of its own, named to Firebird
// by the FIREBIRD variable before the client library starts), so that what a statement can open
// is Firebird's own business to refuse:
//   - DatabaseAccess = None: the embedded engine opens only the aliases of databases.conf, which
//     names just the embedded files served (each attached by its alias); a path of any other
//     file, or of a served file by path, in EXECUTE STATEMENT ... ON EXTERNAL, CREATE SHADOW,
//     ADD FILE, a difference file ..., is refused with "Use of database at location ... is not
//     allowed by server configuration", before any file is looked at;
//   - Providers: only the embedded engine when embedded files are served (no Remote, no
//     Loopback: ON EXTERNAL 'host:path' reaches no server); the attachments to host:path
//     databases name the Remote provider for themselves (isc_dpb_config);
//   - SecurityDatabase a path that cannot exist, ExternalFileAccess and UdfAccess None.
#pragma once

#include <string>
#include <vector>

namespace vendrola {

class TFirebirdConfig {
public:
    // Writes the folder under TMPDIR (else /tmp), mode 0700, and sets FIREBIRD. embedded: the
    // file paths served in-process. std::runtime_error when it cannot; std::invalid_argument for
    // a path databases.conf cannot hold.
    explicit TFirebirdConfig(const std::vector<std::string>& embedded);
    ~TFirebirdConfig();  // removes the folder
    TFirebirdConfig(const TFirebirdConfig&) = delete;
    TFirebirdConfig& operator=(const TFirebirdConfig&) = delete;

    const std::string& Dir() const { return FDir; }
    // The alias the embedded file embedded[i] is attached by.
    std::string Alias(size_t i) const;
    // The DPB "config" of an attachment through a Firebird server.
    static const char* ServerAttachmentConfig() { return "Providers = Remote"; }

private:
    std::string FDir;
};

}  // namespace vendrola
