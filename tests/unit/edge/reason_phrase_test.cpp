// Reason phrases: every registered status an app or the server may answer
// goes out with its phrase; an unregistered one with none.
#include <gtest/gtest.h>

#include "edge/http.h"

namespace tessaran {
namespace {

TEST(ReasonPhrase, RegisteredStatusesHaveTheirPhrase) {
  const std::pair<unsigned, std::string_view> cases[] = {
      {200, "OK"}, {202, "Accepted"}, {307, "Temporary Redirect"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {415, "Unsupported Media Type"}, {422, "Unprocessable Content"},
      {426, "Upgrade Required"}, {451, "Unavailable For Legal Reasons"}, {504, "Gateway Timeout"},
      {507, "Insufficient Storage"}, {511, "Network Authentication Required"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

TEST(ReasonPhrase, EveryRegisteredCodeOfEachClassIsNamed) {
  // The registry's codes (RFC 9110 section 15 and the WebDAV, hints and
  // legal additions); 306 and 419-420 are unused, 499 is no code.
  const unsigned registered[] = {100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226,
                                 300, 301, 302, 303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405,
                                 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 418, 421,
                                 422, 423, 424, 425, 426, 428, 429, 431, 451, 500, 501, 502, 503, 504,
                                 505, 506, 507, 508, 510, 511};
  for (unsigned s : registered) EXPECT_FALSE(reason_phrase(s).empty()) << s;
  for (unsigned s : {0u, 199u, 299u, 306u, 419u, 499u, 599u, 999u}) EXPECT_TRUE(reason_phrase(s).empty()) << s;
}

}  // namespace
}  // namespace tessaran
