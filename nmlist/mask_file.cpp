#include "mask_file.h"

#include <algorithm>
#include <filesystem>

namespace nmlist {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A line's fields with the escapes taken out, and for each byte of a field
// the column (1-based) it came from.
struct field {
  std::string text;
  std::vector<std::size_t> column;
  std::size_t start = 1;
};

bool split_fields(const std::string& line, std::vector<field>* fields, std::size_t* bad_column, std::string* why) {
  fields->assign(1, field{});
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ',') {
      fields->emplace_back();
      fields->back().start = i + 2;
      continue;
    }
    field& f = fields->back();
    if (c == '\\') {
      if (i + 1 == line.size() || (line[i + 1] != ',' && line[i + 1] != '\\' && line[i + 1] != '#')) {
        *bad_column = i + 1;
        *why = i + 1 == line.size()
                   ? "a backslash ends the line"
                   : "bad escape '\\" + std::string(1, line[i + 1]) + "' (\\, \\\\ and \\# are escapes)";
        return false;
      }
      ++i;
    }
    f.text += line[i];
    f.column.push_back(i + 1);
  }
  return true;
}

}  // namespace

bool read_charset_file(const std::string& value, const file_reader& read, std::string* bytes) {
  if (!ends_with(value, ".hcchr")) return false;
  std::string text;
  std::string why;
  if (!read(value, &text, &why)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  *bytes = std::move(text);
  return true;
}

bool parse_mask_file(const std::string& path, const std::string& text, const mask_request& base,
                     const file_reader& read, std::vector<mask_line>* out, std::string* error) {
  out->clear();
  out->reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::size_t no = 0;
  std::vector<field> fields;
  mask_positions positions;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    const std::string line = text.substr(at, stop - at);
    at = end + 1;
    ++no;
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](std::size_t column, const std::string& why) {
      *error = path;
      *error += ":" + std::to_string(no) + ":" + std::to_string(column) + ": ";
      *error += why;
      return false;
    };
    std::size_t column = 0;
    std::string why;
    if (!split_fields(line, &fields, &column, &why)) return fail(column, why);
    if (fields.size() > kCustomCharsets + 1) {
      return fail(fields[kCustomCharsets + 1].start - 1,
                  "more than " + std::to_string(kCustomCharsets) + " custom charsets before the mask");
    }
    mask_line m;
    m.line = no;
    m.req = base;
    const std::size_t charsets = fields.size() - 1;
    for (std::size_t k = 0; k < charsets; ++k) {
      field& f = fields[k];
      m.req.has_custom[k] = true;
      m.req.custom_file[k].clear();
      if (ends_with(f.text, ".hcchr")) {
        // As given, else beside the mask file.
        std::string bytes;
        const std::string beside = (dir / f.text).string();
        if (read_charset_file(f.text, read, &bytes)) {
          m.req.custom_file[k] = f.text;
        } else if (!dir.empty() && read_charset_file(beside, read, &bytes)) {
          m.req.custom_file[k] = beside;
        } else {
          return fail(f.start, "cannot read charset file " + f.text);
        }
        m.req.custom[k] = std::move(bytes);
      } else {
        m.req.custom[k] = f.text;
      }
    }
    m.req.mask = fields.back().text;
    mask_place where;
    if (!parse_mask(m.req, &positions, &why, &where)) {
      const std::size_t k = where.field == kCustomCharsets ? charsets : static_cast<std::size_t>(where.field);
      if (k >= fields.size()) return fail(1, why);  // a charset of the command line
      const field& f = fields[k];
      const bool from_file = where.field != kCustomCharsets && !m.req.custom_file[where.field].empty();
      return fail(from_file || where.at >= f.column.size() ? f.start : f.column[where.at], why);
    }
    for (const std::vector<std::string>& p : positions) m.sizes.push_back(p.size());
    out->push_back(std::move(m));
  }
  if (out->empty()) {
    *error = path + " has no mask";
    return false;
  }
  return true;
}

}  // namespace nmlist
