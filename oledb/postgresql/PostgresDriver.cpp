#include "PostgresDriver.h"

#include <libpq-events.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "KivPmOleDb.h"
#include "KivPmOleDbFiles.h"
#include "PostgresConnection.h"
#include "PostgresDialect.h"
#include "PostgresRefusal.h"
#include "PostgresRoles.h"
#include "Utf16.h"

namespace kivoledb {
namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

bool IsUri(const std::wstring& source) { return IsServerUri(source); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Takes the query parameter `schema` out of a URI: libpq knows no such
// parameter and would refuse the URI.
std::string TakeSchema(std::string& uri) {
  size_t q = uri.find('?');
  if (q == std::string::npos) return std::string();
  std::string kept, schema;
  size_t start = q + 1;
  while (start <= uri.size()) {
    size_t amp = uri.find('&', start);
    std::string part = uri.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (part.rfind("schema=", 0) == 0)
      schema = PercentDecoded(part.substr(7));
    else if (!part.empty())
      kept += (kept.empty() ? "" : "&") + part;
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  uri = uri.substr(0, q) + (kept.empty() ? "" : "?" + kept);
  return schema;
}

// The Data Source as it may be shown: its password replaced.
std::wstring Shown(const std::wstring& source, const std::string& secret) {
  std::string text = kiv::ToUtf8(source);
  if (IsUri(source)) {  // postgresql://user:password@host/...
    size_t start = text.find("://") + 3;
    size_t end = std::min(text.find_first_of("/?", start), text.size());
    size_t at = text.rfind('@', end);
    size_t colon = at != std::string::npos && at >= start ? text.find(':', start) : std::string::npos;
    if (colon < at) text.replace(colon + 1, at - colon - 1, "***");
  }
  return kiv::FromUtf8(Scrubbed(text, secret));
}

bool Run(PGconn* conn, const char* sql, const std::vector<std::string>& values, Result& out, std::string& error) {
  std::vector<const char*> v;
  v.reserve(values.size());
  for (const std::string& s : values) v.push_back(s.c_str());
  out.reset(PQexecParams(conn, sql, static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0));
  ExecStatusType status = PQresultStatus(out.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  error = PgError(conn, out.get());
  return false;
}

// How many of the fixed tables the current schema holds; -1 on failure.
int FixedTables(PGconn* conn, std::string& error) {
  Result r(nullptr, &PQclear);
  if (!Run(conn,
           "SELECT count(*) FROM pg_catalog.pg_class WHERE relnamespace = "
           "(SELECT oid FROM pg_catalog.pg_namespace WHERE nspname = current_schema()) "
           "AND relname IN ('plc_manufacturer', 'plc_styles', 'plc_msg')",
           {}, r, error))
    return -1;
  return std::atoi(PQgetvalue(r.get(), 0, 0));
}

// The schema the properties name: the property Schema, else the URI's.
std::string SchemaOf(const Properties& properties) {
  std::string schema = kiv::ToUtf8(properties.Get(L"Schema"));
  std::wstring source = properties.Get(L"Data Source");
  if (!schema.empty() || !IsUri(source)) return schema;
  std::string uri = kiv::ToUtf8(source);
  return TakeSchema(uri);
}

class PostgresDriver : public Driver {
 public:
  std::wstring Name() const override { return kPostgresDriverName; }
  bool Accepts(const Properties& properties) const override { return IsUri(properties.Get(L"Data Source")); }

  std::unique_ptr<DriverConnection> Open(const Properties& properties, std::wstring& error) override {
    std::string secret;
    PGconn* conn = OpenPostgres(properties, false, secret, error);
    if (!conn) return nullptr;
    std::string failure;
    int fixed = FixedTables(conn, failure);
    if (fixed <= 0) {
      error = L"cannot open the catalogue \"" + Shown(properties.Get(L"Data Source"), secret) + L"\": " +
              (fixed < 0 ? kiv::FromUtf8(failure)
                         : L"its schema holds none of the tables PLC_MANUFACTURER, PLC_STYLES and PLC_MSG, so it is "
                           L"not a catalogue (kivplc init creates one)");
      if (fixed == 0) NoteRefusal(KivRefusalKind::kNotFound);
      PQfinish(conn);
      return nullptr;
    }
    size_t pool = PostgresConnection::kDefaultPoolSize;
    if (properties.Has(L"Statement Cache"))
      pool = static_cast<size_t>(std::wcstoul(properties.Get(L"Statement Cache").c_str(), nullptr, 10));
    return std::make_unique<PostgresConnection>(conn, std::move(secret), SchemaOf(properties), pool);
  }
};

// The SQLSTATE of a server's refusal while this thread's connection is
// being made, caught as libpq turns the server's answer into a result.
thread_local bool t_connecting = false;
thread_local std::string t_connectState;

int WatchConnecting(PGEventId id, void* info, void*) {
  if (id != PGEVT_RESULTCREATE || !t_connecting) return 1;
  const char* state = PQresultErrorField(static_cast<PGEventResultCreate*>(info)->result, PG_DIAG_SQLSTATE);
  if (state) t_connectState = state;
  return 1;
}

// libpq's connect_timeout in effect for `conn`, in milliseconds for
// poll(); -1 (wait as long as it takes) when none is set.
int ConnectTimeoutMs(PGconn* conn) {
  int seconds = 0;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (PQconninfoOption* o = options; o->keyword; ++o)
      if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val) seconds = std::atoi(o->val);
    PQconninfoFree(options);
  }
  return seconds > 0 ? std::max(seconds, 2) * 1000 : -1;  // libpq's own floor is two seconds
}

// Connects as PQconnectdbParams does, but one step at a time, so that a
// failure has a kind from what the server did rather than from libpq's
// text: no server answering (unreachable, refused, timed out) is a lost
// connection; a server that refused the account before accepting its
// sign-in (a wrong or missing password, no rule admitting it) refused its
// rights; a refusal after the sign-in (a missing database or role, too
// many connections) has its SQLSTATE's kind.  Null only when libpq had no
// memory; otherwise the connection, CONNECTION_BAD on failure with `kind`
// set, and `timedOut` when no answer came within connect_timeout (one
// attempt: unlike libpq's own wait, the next host is not tried).
PGconn* ConnectWatched(const char* const* keys, const char* const* values, KivRefusalKind& kind, bool& timedOut) {
  kind = KivRefusalKind::kNone;
  timedOut = false;
  PGconn* conn = PQconnectStartParams(keys, values, 1);
  if (!conn) return nullptr;
  t_connectState.clear();
  PQregisterEventProc(conn, WatchConnecting, "kivplcdb connect", nullptr);
  const int timeoutMs = ConnectTimeoutMs(conn);
  bool answered = false, signedIn = false;
  PostgresPollingStatusType step = PGRES_POLLING_WRITING;
  t_connecting = true;
  while (PQstatus(conn) != CONNECTION_BAD && step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
    pollfd wait{PQsocket(conn), static_cast<short>(step == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = poll(&wait, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timedOut = true;
      break;
    }
    step = PQconnectPoll(conn);
    const ConnStatusType status = PQstatus(conn);
    answered = answered || status == CONNECTION_AWAITING_RESPONSE || status == CONNECTION_AUTH_OK;
    signedIn = signedIn || status == CONNECTION_AUTH_OK;
  }
  t_connecting = false;
  if (!timedOut && PQstatus(conn) == CONNECTION_OK) return conn;
  if (!t_connectState.empty())
    kind = PostgresRefusal(t_connectState.c_str(), nullptr, nullptr, false).kind;
  else if (answered && !signedIn && !timedOut)
    kind = KivRefusalKind::kReadOnly;
  else
    kind = KivRefusalKind::kConnectionLost;
  return conn;
}

}  // namespace

PGconn* OpenPostgres(const Properties& properties, bool createSchema, std::string& secret, std::wstring& error) {
  const std::wstring source = properties.Get(L"Data Source");
  std::string target = kiv::ToUtf8(source);
  const std::string schema = SchemaOf(properties);
  if (IsUri(source)) TakeSchema(target);
  if (PQconninfoOption* options = PQconninfoParse(target.c_str(), nullptr)) {
    for (PQconninfoOption* o = options; o->keyword; ++o)
      if (std::string(o->keyword) == "password" && o->val) secret = o->val;
    PQconninfoFree(options);
  }
  const std::string user = kiv::ToUtf8(properties.Get(L"User ID"));
  const std::string password = kiv::ToUtf8(properties.Get(L"Password"));
  if (!password.empty()) secret = password;

  // Defaults first, so that the Data Source overrides them; the
  // properties and the encoding last, so that they override it.
  std::vector<const char*> keys = {"connect_timeout",  "keepalives_idle",  "keepalives_interval",
                                   "keepalives_count", "application_name", "dbname"};
  std::vector<const char*> values = {"10", "30", "10", "3", "kivplcdb", target.c_str()};
  if (!user.empty()) keys.push_back("user"), values.push_back(user.c_str());
  if (!password.empty()) keys.push_back("password"), values.push_back(password.c_str());
  keys.push_back("client_encoding"), values.push_back("UTF8");
  keys.push_back(nullptr), values.push_back(nullptr);
  KivRefusalKind connectKind;
  bool timedOut;
  PGconn* conn = ConnectWatched(keys.data(), values.data(), connectKind, timedOut);
  // A failure found here notes its kind; one from a statement (Run) was
  // noted with the server's SQLSTATE already.
  auto fail = [&](const std::string& reason, std::optional<KivRefusalKind> kind = std::nullopt) -> PGconn* {
    error = L"cannot open the catalogue \"" + Shown(source, secret) + L"\": " + kiv::FromUtf8(Scrubbed(reason, secret));
    PQfinish(conn);
    if (kind) NoteRefusal(*kind);
    return nullptr;
  };
  if (!conn) return fail("out of memory", KivRefusalKind::kOther);
  if (timedOut) return fail("timeout expired", KivRefusalKind::kConnectionLost);
  if (PQstatus(conn) != CONNECTION_OK) {
    // Options libpq cannot read are the caller's mistake, not the server's.
    PQconninfoOption* parsed = PQconninfoParse(target.c_str(), nullptr);
    const bool readable = parsed != nullptr;
    PQconninfoFree(parsed);
    return fail(PgConnectionError(conn), readable ? connectKind : KivRefusalKind::kOther);
  }
  // The server's notices (a DROP's cascade) are nobody's output.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  if (!schema.empty()) {
    std::string failure;
    Result r(nullptr, &PQclear);
    if (createSchema && !Run(conn, ("CREATE SCHEMA IF NOT EXISTS " + PgQuoted(schema)).c_str(), {}, r, failure))
      return fail(failure);
    if (!Run(conn, "SELECT pg_catalog.set_config('search_path', $1, false), current_schema()", {PgQuoted(schema)}, r,
             failure))
      return fail(failure);
    if (PQgetisnull(r.get(), 0, 1))
      return fail("the schema \"" + schema + "\" does not exist", KivRefusalKind::kNotFound);
  }
  if (std::string failure; !ActAsMaintainers(conn, failure)) return fail(failure);
  return conn;
}

std::shared_ptr<Driver> MakePostgresDriver() { return std::make_shared<PostgresDriver>(); }

bool HavePostgresDriver() { return true; }

PGconn* OpenNamed(const std::wstring& connection, bool createSchema, std::string& secret, std::wstring& shown,
                  std::wstring& error) {
  Properties properties;
  if (IsUri(connection)) {
    properties.Set(L"Data Source", connection);
  } else if (!Properties::Parse(connection.c_str(), properties, error)) {
    return nullptr;
  }
  PGconn* conn = OpenPostgres(properties, createSchema, secret, error);
  shown = Shown(properties.Get(L"Data Source"), secret);
  return conn;
}

std::string ServerAccount(const std::wstring& connection) {
  Properties properties;
  std::wstring ignored;
  if (IsUri(connection))
    properties.Set(L"Data Source", connection);
  else if (!Properties::Parse(connection.c_str(), properties, ignored))
    return std::string();
  std::string user = kiv::ToUtf8(properties.Get(L"User ID"));
  std::string target = kiv::ToUtf8(properties.Get(L"Data Source"));
  TakeSchema(target);
  if (user.empty())
    if (PQconninfoOption* options = PQconninfoParse(target.c_str(), nullptr)) {
      for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::string(o->keyword) == "user" && o->val) user = o->val;
      PQconninfoFree(options);
    }
  if (user.empty())
    if (PQconninfoOption* defaults = PQconndefaults()) {
      for (PQconninfoOption* o = defaults; o->keyword; ++o)
        if (std::string(o->keyword) == "user" && o->val) user = o->val;
      PQconninfoFree(defaults);
    }
  return user;
}

std::wstring WithAccount(const std::wstring& uri, const std::string& user, const std::string& password) {
  auto encoded = [](const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text)
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
        out += static_cast<char>(c);
      else
        out += {'%', kHex[c >> 4], kHex[c & 15]};
    return out;
  };
  std::string text = kiv::ToUtf8(uri);
  const size_t start = text.find("://") + 3;
  const size_t end = std::min(text.find_first_of("/?", start), text.size());
  const size_t at = text.rfind('@', end);
  if (at != std::string::npos && at >= start) text.erase(start, at + 1 - start);  // user and password
  std::string query;
  if (size_t q = text.find('?'); q != std::string::npos) {
    for (size_t from = q + 1; from <= text.size();) {
      const size_t amp = std::min(text.find('&', from), text.size());
      const std::string part = text.substr(from, amp - from);
      if (!part.empty() && part.rfind("user=", 0) != 0 && part.rfind("password=", 0) != 0) query += part + "&";
      from = amp + 1;
    }
    text.erase(q);
  }
  return kiv::FromUtf8(text + "?" + query + "user=" + encoded(user) + "&password=" + encoded(password));
}

bool CreatePostgresCatalogue(const std::wstring& connection, const std::string& ddlUtf8, std::wstring& error) {
  std::string secret;
  std::wstring shown;
  PGconn* conn = OpenNamed(connection, true, secret, shown, error);
  if (!conn) {
    if (shown.empty()) error = L"cannot create a catalogue: " + error;
    return false;
  }
  std::string failure;
  int fixed = FixedTables(conn, failure);
  if (fixed > 0) failure = "its schema holds a catalogue already";
  // One simple query: the server runs the whole script in one transaction.
  if (fixed == 0) {
    Result r(PQexec(conn, ("BEGIN;\n" + ddlUtf8 + "\n;COMMIT;").c_str()), &PQclear);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) failure = PgError(conn, r.get());
  }
  PQfinish(conn);
  if (failure.empty()) return true;
  error = L"cannot create the catalogue \"" + shown + L"\": " + kiv::FromUtf8(failure);
  return false;
}

}  // namespace kivoledb
