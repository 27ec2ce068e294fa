#pragma once

// The keys of a JSON document in order, without its values: what a format promises the scripts
// that read it. `{"a":1,"b":[{"c":null},{"c":{"d":2}}]}` reads `{a,b:[{c:{d}}]}`: the items of an
// array are merged, so that a key shows once with every key found below it in any item; a key
// written twice into one object shows twice.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace kiv_package::testing {

namespace json_keys_detail {

struct Shape {
  bool object = false;
  bool array = false;
  std::vector<std::pair<std::string, std::unique_ptr<Shape>>> keys;  // of an object
  std::unique_ptr<Shape> items;                                     // of an array

  void merge(const rapidjson::Value& value) {
    if (value.IsObject()) {
      object = true;
      std::vector<std::string> seen;
      for (const auto& member : value.GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        // A key written twice into one object shows twice: its n-th time matches the n-th.
        auto earlier = std::ranges::count(seen, name);
        seen.push_back(name);
        Shape* below = nullptr;
        for (auto& [key, shape] : keys) {
          if (key == name && earlier-- == 0) below = shape.get();
        }
        if (below == nullptr) below = keys.emplace_back(name, std::make_unique<Shape>()).second.get();
        below->merge(member.value);
      }
    } else if (value.IsArray()) {
      array = true;
      if (!items) items = std::make_unique<Shape>();
      for (const auto& item : value.GetArray()) items->merge(item);
    }
  }

  std::string render() const {
    std::string out;
    if (object) {
      out += '{';
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ',';
        out += keys[i].first;
        const std::string below = keys[i].second->render();
        if (!below.empty()) out += ':' + below;
      }
      out += '}';
    } else if (array) {
      out += '[' + items->render() + ']';
    }
    return out;
  }
};

}  // namespace json_keys_detail

inline std::string json_keys(const rapidjson::Value& value) {
  json_keys_detail::Shape shape;
  shape.merge(value);
  return shape.render();
}

// The keys of a JSON text, or the text itself after "not JSON: ".
inline std::string json_keys(const std::string& text) {
  rapidjson::Document doc;
  if (doc.Parse(text.c_str()).HasParseError()) return "not JSON: " + text;
  return json_keys(doc);
}

}  // namespace kiv_package::testing
