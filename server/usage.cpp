// The usage text of tessaran-server, printed by -h/--help and given as the
// refusal when neither an app nor --serve is named.
#include "server/config.h"

namespace tessaran {

namespace {
constexpr std::string_view kUsage = R"USAGE(usage: tessaran-server APP.py [--addr HOST:PORT|unix:PATH] [--workers N] [--path DIR] [--stress]
                         [--runtime tessaran|cpython] [--python PATH]
                         [--auth google] [--auth-label NAME] [--body-limit SIZE] [--upload-limit SIZE]
                         [--log line|json|none] [--compress] [--rate-limit 60/min] [--metrics 127.0.0.1:9100]
                         [--session-name N] [--session-ttl SECS] [--session-secret PATH]
                         [--session-insecure] [--grace 10s] [--watch]
                         [--tls DOMAIN[,DOMAIN]] [--tls-email ADDR] [--acme-directory staging|URL]
                         [--acme-root PEM] [--tls-dir DIR] [--tls-cert PEM --tls-key PEM] [--http-addr HOST:PORT]
                         [--security-headers on|off] [--csp POLICY|none]
                         [--ban] [--ban-after 10/15min] [--ban-for 1h] [--ban-exempt CIDR[,CIDR]]
                         [--header-timeout 10s] [--body-timeout 30s] [--conn-limit N]
                         [--heap-budget SIZE] [--handler-timeout 60s] [--http-timeout 30s]
                         [--allow-countries ES[,PT]] [--allow CIDR[,CIDR]] [--geo-dir DIR] [--geo-db PATH]
                         [--pid-file PATH]   (SIGHUP: a new binary takes the sockets over, this one drains)
       tessaran-server --serve DIR [the same options]

env: TESSARAN_SERVER_APP, TESSARAN_SERVER_SERVE, TESSARAN_SERVER_ADDR, TESSARAN_SERVER_WORKERS,
     TESSARAN_SERVER_PATH (the platform's path separator), TESSARAN_SERVER_AUTH, TESSARAN_SERVER_AUTH_LABEL,
     TESSARAN_SERVER_BODY_LIMIT, TESSARAN_SERVER_UPLOAD_LIMIT, TESSARAN_SERVER_LOG, TESSARAN_SERVER_COMPRESS, TESSARAN_SERVER_RATE_LIMIT, _TRUST_PROXY, _METRICS,
     TESSARAN_SERVER_SESSION_NAME, _SESSION_TTL, _SESSION_SECRET, _SESSION_INSECURE, _GRACE, _WATCH,
     TESSARAN_SERVER_TLS (comma-separated), _TLS_EMAIL, _ACME_DIRECTORY, _ACME_ROOT, _TLS_DIR, _TLS_CERT, _TLS_KEY, _HTTP_ADDR,
     TESSARAN_SERVER_SECURITY_HEADERS, _CSP, _BAN, _BAN_AFTER, _BAN_FOR, _BAN_EXEMPT,
     TESSARAN_SERVER_HEADER_TIMEOUT, _BODY_TIMEOUT, _CONN_LIMIT, _HEAP_BUDGET, _HANDLER_TIMEOUT, _HTTP_TIMEOUT,
     TESSARAN_SERVER_ALLOW_COUNTRIES, _ALLOW, _GEO_DIR, _GEO_DB, _PID_FILE)USAGE";
}  // namespace

std::string_view usage_text() { return kUsage; }

}  // namespace tessaran
