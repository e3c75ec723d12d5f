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

// Into (*fields)[0, *count), reusing their room: a mask file has thousands of lines.
bool split_fields(const char* line, std::size_t size, std::vector<field>* fields, std::size_t* count,
                  std::size_t* bad_column, std::string* why) {
  *count = 0;
  auto next = [&](std::size_t start) {
    if (*count == fields->size()) fields->emplace_back();
    field& f = (*fields)[(*count)++];
    f.text.clear();
    f.column.clear();
    f.start = start;
  };
  next(1);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = line[i];
    if (c == ',') {
      next(i + 2);
      continue;
    }
    field& f = (*fields)[*count - 1];
    if (c == '\\') {
      if (i + 1 == size || (line[i + 1] != ',' && line[i + 1] != '\\' && line[i + 1] != '#')) {
        *bad_column = i + 1;
        *why = i + 1 == size ? "a backslash ends the line"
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

void mask_file_lines::add_file(int k, std::string path, std::string bytes) {
  files_.push_back({lines_.size(), k, std::move(path), std::move(bytes)});
}

void mask_file_lines::add_line(std::size_t at, std::size_t size, const std::vector<mask_size>& sizes) {
  entry e;
  e.at = at;
  e.size = static_cast<std::uint32_t>(size);
  e.sizes_at = sizes_.size();
  e.positions = static_cast<std::uint32_t>(sizes.size());
  sizes_.insert(sizes_.end(), sizes.begin(), sizes.end());
  lines_.push_back(e);
}

void mask_file_lines::request(std::size_t i, const mask_request& base, mask_request* out) const {
  const entry& e = lines_[i];
  std::vector<field> fields;
  std::size_t count = 0;
  std::size_t column = 0;
  std::string why;
  split_fields(text_.data() + e.at, e.size, &fields, &count, &column, &why);  // parse_mask_file split it
  *out = base;
  auto file = std::lower_bound(files_.begin(), files_.end(), i,
                               [](const charset_file& f, std::size_t line) { return f.line < line; });
  for (std::size_t k = 0; k + 1 < count; ++k) {
    out->has_custom[k] = true;
    if (file != files_.end() && file->line == i && static_cast<std::size_t>(file->k) == k) {
      out->custom[k] = file->bytes;
      out->custom_file[k] = file->path;
      ++file;
    } else {
      out->custom[k] = std::move(fields[k].text);
      out->custom_file[k].clear();
    }
  }
  out->mask = std::move(fields[count - 1].text);
}

bool read_charset_file(const std::string& value, const file_reader& read, std::string* bytes) {
  if (!ends_with(value, ".hcchr")) return false;
  std::string text;
  std::string why;
  if (!read(value, &text, &why)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  *bytes = std::move(text);
  return true;
}

bool parse_mask_file(const std::string& path, std::string text, const mask_request& base, const file_reader& read,
                     mask_file_lines* out, std::string* error) {
  *out = mask_file_lines();
  out->reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, text.size());
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::size_t no = 0;
  std::vector<field> fields;
  mask_request req;
  std::vector<mask_size> sizes;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    const char* line = text.data() + at;
    const std::size_t size = stop - at;
    at = end + 1;
    ++no;
    if (size == 0 || line[0] == '#') continue;
    if (size > 0xffffffffU || no > 0xffffffffU) {
      *error = path + ":" + std::to_string(no) + ": past 2^32 - 1 lines or bytes a line";
      return false;
    }
    auto fail = [&](std::size_t column, const std::string& why) {
      *error = path;
      *error += ":" + std::to_string(no) + ":" + std::to_string(column) + ": ";
      *error += why;
      return false;
    };
    std::size_t column = 0;
    std::string why;
    std::size_t count = 0;
    if (!split_fields(line, size, &fields, &count, &column, &why)) return fail(column, why);
    if (count > kCustomCharsets + 1) {
      return fail(fields[kCustomCharsets + 1].start - 1,
                  "more than " + std::to_string(kCustomCharsets) + " custom charsets before the mask");
    }
    const std::size_t charsets = count - 1;
    req = base;
    for (std::size_t k = 0; k < charsets; ++k) {
      field& f = fields[k];
      req.has_custom[k] = true;
      req.custom_file[k].clear();
      if (ends_with(f.text, ".hcchr")) {
        // As given, else beside the mask file.
        const std::string beside = (dir / f.text).string();
        if (read_charset_file(f.text, read, &req.custom[k])) {
          req.custom_file[k] = f.text;
        } else if (!dir.empty() && read_charset_file(beside, read, &req.custom[k])) {
          req.custom_file[k] = beside;
        } else {
          return fail(f.start, "cannot read charset file " + f.text);
        }
        out->add_file(static_cast<int>(k), req.custom_file[k], req.custom[k]);
      } else {
        req.custom[k] = f.text;
      }
    }
    req.mask = fields[charsets].text;
    mask_place where;
    if (!mask_sizes(req, &sizes, &why, &where)) {
      const std::size_t k = where.field == kCustomCharsets ? charsets : static_cast<std::size_t>(where.field);
      if (k >= count) return fail(1, why);  // a charset of the command line
      const field& f = fields[k];
      const bool from_file = where.field != kCustomCharsets && !req.custom_file[where.field].empty();
      return fail(from_file || where.at >= f.column.size() ? f.start : f.column[where.at], why);
    }
    out->add_line(static_cast<std::size_t>(line - text.data()), size, sizes);
  }
  out->assign_text(std::move(text));
  if (out->empty()) {
    *error = path + " has no mask";
    return false;
  }
  return true;
}

}  // namespace nmlist
