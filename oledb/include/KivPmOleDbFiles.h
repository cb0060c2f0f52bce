/// @file KivPmOleDbFiles.h
/// What a maintainer's tools need of the access component beyond running
/// statements: making a catalogue (a new file, or the tables on a server),
/// importing an Access file, whole-file copies (backup and restore) of a
/// catalogue file, and keeping passwords out of every text shown.  The engines' own classes stay
/// inside the component; this is all of them that its users reach.
///
/// Every call that can fail returns false with the reason, a text for
/// people, in its `error` argument; it records nothing elsewhere.
#ifndef KIV_OLEDB_KIVPMOLEDBFILES_H_
#define KIV_OLEDB_KIVPMOLEDBFILES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KivExport.h"

namespace kivoledb {

// --- A new catalogue file for the embedded engine ------------------------
// Connecting never creates anything; this is the one way a catalogue file
// comes to exist.

/// Creates the file at `path` and runs `ddlUtf8` (several statements) in it,
/// in one transaction.  Refuses a path that exists already.  On failure
/// returns false with the reason (naming the path) in `error` and leaves no
/// file behind.  Connecting never creates a file: this is the one way a
/// catalogue file comes to exist.
KIV_EXPORT bool CreateEmbeddedCatalogue(const std::wstring& path, const std::string& ddlUtf8, std::wstring& error);

// --- Whole-file copies of a catalogue file -------------------------------

/// A whole-file copy of a catalogue file (CopyCatalogueFile).
///
/// Through the engine's online backup, safe while hosts are connected to
/// either file: it copies a consistent state of the source and replaces the
/// target's pages in one write transaction of the target's own, so a
/// failure part-way leaves the target as it was, and leaves no journal for
/// a later opener to apply.  The source must be a catalogue (the fixed
/// tables); a copy waits up to 10 s for a host's transaction on either file.
struct CatalogueFileCopy {
  /// The source file's path, UTF-8.
  std::string from, to;
  /// What the source is called in a failure's text ("catalogue").
  std::string fromName, toName;
  /// True: `to` is created when missing and left one whole file, without a
  /// -wal beside it (a backup).  False: `to` must be a catalogue (a restore).
  bool createTarget = false;
  std::string failure;  ///< Put before the engine's reason when the copy itself fails.
};
/// \var CatalogueFileCopy::to
/// The target file's path, UTF-8.
/// \var CatalogueFileCopy::toName
/// What the target is called in a failure's text ("backup file").

/// Makes `copy.to` a copy of `copy.from`; true on success.
/// False with the reason in `error` (UTF-8): "cannot open NAME PATH: ...",
/// "PATH is not an SQLite catalogue: ...", "PATH is not a catalogue: it
/// lacks the tables ...", or "FAILURE: the engine's reason", where NAME is
/// fromName or toName and FAILURE is `copy.failure`.
KIV_EXPORT bool CopyCatalogueFile(const CatalogueFileCopy& copy, std::string& error);

// --- A catalogue on a PostgreSQL server --------------------------------
// The fixed tables, and what the per-type tables need (collation, check
// function, name table), in an empty database or schema.

/// True when the component was built with the PostgreSQL driver.  Without
/// it the server calls below return false ("this build has no PostgreSQL
/// driver"), ServerAccount returns "" and WithAccount its `uri`.
KIV_EXPORT bool HavePostgresDriver();

/// Runs `ddlUtf8` (several statements; kiv::kCataloguePostgresqlSql) in one
/// transaction on the server that `connection` names: a postgresql:// URI
/// or an initialization string.  A schema the URI names is created when
/// missing.  Refuses a schema that holds a catalogue already.  On failure
/// returns false with the reason in `error`, and nothing is created.
KIV_EXPORT bool CreatePostgresCatalogue(const std::wstring& connection, const std::string& ddlUtf8,
                                        std::wstring& error);

// --- Roles of a catalogue on a server ----------------------------------

/// The names of a catalogue's two group roles.
///
/// Two group roles per catalogue, named after its database and schema
/// ("plant_readers", "plant_maintainers"; "plant_line2_readers" for the
/// schema line2): readers may read every table of the catalogue, and
/// maintainers change it.  The maintainers role owns every table, and a
/// connection of one of its members acts as it (the driver sets the role as
/// it connects), so a type that any maintainer adds is the role's, and
/// every other maintainer may change or remove it; default privileges of
/// the role give the readers each new table.  In the calls below
/// `connection`, as for CreatePostgresCatalogue, names the catalogue and
/// the account that acts.
struct CatalogueRoles {
  /// The readers role's name, UTF-8.
  std::string readers, maintainers;
};
/// \var CatalogueRoles::maintainers
/// The maintainers role's name, UTF-8.

/// Which of a catalogue's two roles an account belongs to.
enum class CatalogueRole {
  kReader,     ///< May read every table of the catalogue.
  kMaintainer  ///< May change the catalogue; acts as the tables' owner.
};
/// One account's membership (ListCatalogueGrants).
struct CatalogueGrant {
  std::string person;  ///< A server account, UTF-8.
  CatalogueRole role;  ///< The role it belongs to.
};

/// Creates the two roles when missing, makes the maintainers role the owner
/// of the catalogue's tables, grants the schema to both and the tables to
/// the readers, now and for every table to come, and makes the acting
/// account a maintainer.  Needs an account that may create roles and owns
/// the tables (the catalogue's owner with CREATEROLE, or a superuser).  In
/// one transaction: on failure nothing changed.  Running it again is
/// harmless.  `roles` gets the names.
KIV_EXPORT bool SetUpCatalogueRoles(const std::wstring& connection, CatalogueRoles& roles, std::wstring& error);

/// Makes `person` (an existing server account) a member of exactly one of
/// the roles.  Refuses an unknown account and a catalogue without roles.
KIV_EXPORT bool GrantCatalogueRole(const std::wstring& connection, const std::string& person, CatalogueRole role,
                                   std::wstring& error);
/// Takes both roles from `person`; refuses one that had neither.
KIV_EXPORT bool RevokeCatalogueRoles(const std::wstring& connection, const std::string& person, std::wstring& error);
/// Fills `grants` with every member of the roles, ordered by name, and
/// `roles` with the roles' names.  Refuses a catalogue without roles.
KIV_EXPORT bool ListCatalogueGrants(const std::wstring& connection, CatalogueRoles& roles,
                                    std::vector<CatalogueGrant>& grants, std::wstring& error);

/// What the account that `connection` signs in with may do
/// (ProbeServerAccess).
struct ServerAccess {
  std::string person;  ///< The account, UTF-8.
  /// Why it may change nothing (ReadOnlyFor(person)), empty when it may
  /// write: when it may add a manufacturer.
  std::wstring readOnly;
};
/// Asks the server what the account that `connection` signs in with may
/// do, into `access` (filled only on success).
KIV_EXPORT bool ProbeServerAccess(const std::wstring& connection, ServerAccess& access, std::wstring& error);

/// The refusal's text for a write by an account that may only read:
/// "the catalogue is read-only for PERSON".
KIV_EXPORT std::wstring ReadOnlyFor(const std::string& person);

/// The server account that `connection` would sign in with, without
/// connecting: the URI's or the User ID's user, else libpq's default (the
/// PGUSER variable, else the operating-system user).  "" for a connection
/// text that does not parse.
KIV_EXPORT std::string ServerAccount(const std::wstring& connection);

/// `uri` (a postgresql:// URI) signing in as `user` with `password`: any
/// user and password it named are replaced.  For a program that asks people
/// for their own account; the result holds the password, so it is shown
/// only through WithoutPassword.
KIV_EXPORT std::wstring WithAccount(const std::wstring& uri, const std::string& user, const std::string& password);

// --- Passwords inside connection texts -----------------------------------
// So that none reaches an error text, a log line or the tool's output.

/// Where the passwords in `text` are: byte offset and length, in text
/// order.  A text may be a PostgreSQL URI (postgresql://user:secret\@host/db),
/// a key=value connection string (host=h password=secret), an
/// initialization string (...;Password=secret) or a message quoting one of
/// them.  Found: the user information's password of every URI in the
/// text, and the value after every word "password" or "pwd" followed by "=".
KIV_EXPORT std::vector<std::pair<size_t, size_t>> PasswordSpans(std::string_view text);

/// `text` with every password that PasswordSpans finds replaced by "***".
KIV_EXPORT std::string WithoutPassword(std::string_view text);
/// The same for wide text.
KIV_EXPORT std::wstring WithoutPassword(const std::wstring& text);

}  // namespace kivoledb

// --- Importing an Access file into the embedded engine ------------------
namespace kivoledb::access {

/// True when the component was built with the Access import; without it
/// ImportAccessFile returns false ("the Access import is not in this build").
KIV_EXPORT bool HaveAccessImport();

/// One table that ImportAccessFile copied.
struct ImportedTable {
  std::string name;  ///< Its name, UTF-8.
  size_t rows = 0;   ///< The rows copied.
};

/// What ImportAccessFile copied.
struct ImportSummary {
  std::string format;                 ///< The Access file's format, e.g. "Jet 4".
  std::vector<ImportedTable> tables;  ///< The Access file's tables, in its order.
  size_t totalRows = 0;               ///< The rows of all tables.
  bool catalogue = false;             ///< True when the file held a catalogue's fixed tables.
};

/// Called at the start of each table and every few thousand rows, with the
/// rows copied so far of all tables and the rows that all tables hold.
using ImportProgress = std::function<void(size_t rowsDone, size_t rowsTotal, const std::string& table)>;

/// Writes a new catalogue file at `targetPath` from the Access file at
/// `accessPath`, calling `progress` (when set) as it goes.  Refuses a
/// target that exists.  The catalogue is built
/// under a temporary name in the target's directory and renamed at the
/// end, so a failure (an Access file that is missing, not an Access
/// database, damaged, or holds a value the engine refuses) leaves nothing
/// behind.  The Access file is only read.  False with the reason in `error`;
/// true with `summary` filled.
///
/// The result is a catalogue: the fixed tables in the form a new catalogue
/// has them (extra columns of the Access file's fixed tables added to
/// them), and every other table created from an Access-style CREATE TABLE
/// text through the engine's own rewriting, so that it comes out as if the
/// library had created it: text(n) -> VARCHAR(n), memo -> LONGTEXT, 16-bit
/// -> SHORT, 32-bit -> INTEGER, NOT NULL, "CONSTRAINT PrimaryKey PRIMARY KEY".
/// Values are copied exactly; rows go in one transaction per table.
KIV_EXPORT bool ImportAccessFile(const std::wstring& accessPath, const std::wstring& targetPath,
                                 const ImportProgress& progress, ImportSummary& summary, std::wstring& error);

}  // namespace kivoledb::access

#endif  // KIV_OLEDB_KIVPMOLEDBFILES_H_
