// check_islands: every island the app declares has a build in the served
// directory's manifest, which `tessaran islands APP.py` writes.
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "pipeline/route_table.h"

namespace tessaran {

std::optional<std::string> check_islands(const RouteTable& table, const std::optional<std::string>& served_dir) {
  if (table.islands.empty()) return std::nullopt;
  const std::string run = "run `tessaran islands APP.py`, which writes it";
  if (!served_dir)
    return "App(islands=[…]) needs App(static=…): the islands' runtime is served from there; " + run;
  std::string path = *served_dir + "/_tessaran/manifest.json";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) return path + " is missing: App(islands=[…]) needs it; " + run;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.str());
  } catch (const std::exception& e) {
    return path + ": " + e.what();
  }
  const nlohmann::json* files = nullptr;
  if (doc.is_object())
    if (auto it = doc.find("files"); it != doc.end() && it->is_object()) files = &*it;
  for (const std::string& island : table.islands) {
    std::string name = island.substr(0, island.find(':'));
    if (!files || !files->contains(name))
      return path + " has no build of the island " + island +
             ": it was written before the island was declared; " + run + " again";
  }
  return std::nullopt;
}

}  // namespace tessaran
