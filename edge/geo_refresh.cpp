// refresh, its loop and the thread "geo". Only this thread writes in the geo
// directory; lookups on the workers go on against the old database until
// CountryDb::install swaps the new one in.
#include "edge/geo_refresh.h"

#include <pthread.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <system_error>
#include <thread>

#include "edge/geo_fetch.h"
#include "ops/diag.h"
#include "ops/log.h"

namespace tessaran {

namespace {

constexpr char kTarget[] = "edge::geo";

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

std::expected<void, std::string> write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::string(std::strerror(errno)));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
  out.close();
  if (!out) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
  return {};
}

// One candidate month: the decompressed database, or the reason it failed.
std::expected<std::string, std::string> fetch_candidate(const RefreshEnv& env, const std::string& url) {
  auto body = env.get(url);
  if (!body) {
    if (body.error() == kGeoBodyTooLarge)
      diag_event(DiagLevel::warn, kTarget, fmt::format("geo: {}: {}; refused", url, body.error()));
    return std::unexpected(body.error());
  }
  auto data = env.gunzip(*body);
  if (!data) {
    if (data.error() == kGeoDbTooLarge)
      diag_event(DiagLevel::warn, kTarget, fmt::format("geo: {}: {}; refused", url, data.error()));
    return std::unexpected("gunzip: " + data.error());
  }
  if (data->empty()) return std::unexpected(std::string("the database is empty"));
  return data;
}

// Stores a downloaded database: written to the .new file, opened from there,
// and only then moved over the stored file and made current. Every failure
// removes the .new file.
std::expected<void, std::string> store_download(CountryDb& db, const std::string& bytes) {
  std::filesystem::path fresh = db.dir() / kGeoNewName;
  std::filesystem::path stored = db.stored_path();
  if (auto w = write_bytes(fresh, bytes); !w) {
    remove_quietly(fresh);
    return std::unexpected(fresh.string() + ": " + w.error());
  }
  auto reader = CountryDb::read_reader(fresh);
  if (!reader) {
    remove_quietly(fresh);
    return std::unexpected(reader.error());
  }
  std::error_code ec;
  std::filesystem::rename(fresh, stored, ec);
  if (ec) {
    remove_quietly(fresh);
    return std::unexpected(stored.string() + ": " + ec.message());
  }
  db.install(std::move(*reader), file_mtime_unix(stored).value_or(0));
  return {};
}

}  // namespace

RefreshEnv default_refresh_env(std::string host) {
  RefreshEnv env;
  env.host = std::move(host);
  env.now = [] { return static_cast<std::int64_t>(wall_clock_ms() / 1000); };
  env.get = [](const std::string& url) { return geo_http_get(url); };
  env.gunzip = [](const std::string& data) { return gunzip_bounded(data); };
  env.sleep = [](std::int64_t seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
  return env;
}

std::pair<GeoMonth, GeoMonth> geo_candidates(std::int64_t now) {
  using namespace std::chrono;
  auto day = floor<days>(sys_seconds(seconds(now)));
  year_month_day ymd(day);
  GeoMonth cur{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month())};
  GeoMonth prev = cur.month == 1 ? GeoMonth{cur.year - 1, 12} : GeoMonth{cur.year, cur.month - 1};
  return {cur, prev};
}

std::string geo_download_url(const std::string& host, GeoMonth m) {
  return fmt::format("https://{}/free/dbip-country-lite-{}-{:02}.mmdb.gz", host, m.year, m.month);
}

bool valid_geo_host(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> refresh(CountryDb& db, const RefreshEnv& env) {
  std::error_code ec;
  std::filesystem::create_directories(db.dir(), ec);
  if (ec) return std::unexpected(db.dir().string() + ": " + ec.message());
  std::filesystem::path stored = db.stored_path();
  remove_quietly(db.dir() / kGeoNewName);  // left by a process that ended mid-write
  bool stored_exists = std::filesystem::exists(stored, ec);
  std::int64_t now = env.now();

  if (stored_exists) {
    if (auto mtime = file_mtime_unix(stored)) {
      std::int64_t age = now - *mtime;
      if (age >= 0 && age <= kGeoFreshSeconds) {
        if (db.loaded()) return {};
        if (db.open(stored)) return {};
      }
    }
  }

  auto [cur, prev] = geo_candidates(now);
  std::string last_error;
  for (GeoMonth m : {cur, prev}) {
    std::string url = geo_download_url(env.host, m);
    auto data = fetch_candidate(env, url);
    if (!data) {
      last_error = url + ": " + data.error();
      continue;
    }
    if (auto s = store_download(db, *data); !s) return std::unexpected(s.error());
    diag_event(DiagLevel::info, kTarget,
               fmt::format("geo: country database {}-{:02} loaded ({} bytes, DB-IP, CC-BY 4.0)", m.year, m.month,
                           data->size()));
    return {};
  }

  if (std::filesystem::exists(stored, ec) && !db.loaded()) {
    if (auto r = db.open(stored); !r) return std::unexpected(r.error());
  }
  return std::unexpected(fmt::format("no fresh country database ({}); keeping what is loaded", last_error));
}

void refresh_loop(const std::shared_ptr<CountryDb>& db, const RefreshEnv& env) {
  for (;;) {
    // One failed refresh, whatever its kind (memory for a database too
    // large, say), must not end the refreshing.
    std::string failure;
    try {
      if (auto r = refresh(*db, env); !r) failure = r.error();
    } catch (const std::exception& e) {
      failure = std::string("the refresh failed: ") + e.what();
    }
    if (!failure.empty()) diag_event(DiagLevel::warn, kTarget, "geo: " + failure);
    env.sleep(kGeoRefreshEvery);
  }
}

void run_refresher(const std::shared_ptr<CountryDb>& db, const RefreshEnv& env,
                   const std::function<std::expected<void, std::string>()>& ready) {
  if (auto r = ready(); !r) {
    diag_event(DiagLevel::error, kTarget,
               "geo: the refresher cannot start its HTTP client (" + r.error() +
                   "); the country database is never refreshed");
    return;
  }
  std::string why;
  try {
    refresh_loop(db, env);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "an unknown failure";
  }
  diag_event(DiagLevel::error, kTarget,
             "geo: the refresher ended (" + why + "); the loaded country database stays in use, unrefreshed");
}

namespace {

void geo_thread_main(std::shared_ptr<CountryDb> db, std::string host) {
  pthread_setname_np(pthread_self(), "geo");
  run_refresher(db, default_refresh_env(std::move(host)), geo_http_ready);
}

}  // namespace

std::expected<void, std::string> spawn_refresher(std::shared_ptr<CountryDb> db, std::string host) {
  try {
    std::thread(geo_thread_main, std::move(db), std::move(host)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace tessaran
