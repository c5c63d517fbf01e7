#pragma once
// Reads the TWS byte vectors of core/tests/tws/vectors (NAME.hex + NAME.fields.txt) for the tws tests.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::tws::testing {

inline std::string vectors_dir() { return std::string(CORVANE_SOURCE_DIR) + "/core/tests/tws/vectors"; }

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == '\n' || hex[i] == '\r') break;
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// "\xNN" escapes of the fields files back to bytes.
inline std::string unescape(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoi(v.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

// The text of NAME.hex: lower-case hex of the whole frame, as the simulator records it.
inline std::string vector_hex(const std::string& name) {
    std::istringstream in(read_text(vectors_dir() + "/" + name + ".hex"));
    std::string hex;
    in >> hex;
    return hex;
}

struct Vector {
    std::string bytes;  // as on the wire, length prefix included
    std::vector<std::pair<std::string, std::string>> fields;  // (name, value) in order

    std::string payload() const { return bytes.substr(4); }
    std::vector<std::string> values() const {
        std::vector<std::string> out;
        for (const auto& f : fields) out.push_back(f.second);
        return out;
    }
    // The value of the first field with that name.
    const std::string& value(const std::string& name) const {
        for (const auto& f : fields)
            if (f.first == name) return f.second;
        throw std::runtime_error("vector has no field " + name);
    }
};

// `dir`: these vectors, or another folder of the same format.
inline Vector load_vector(const std::string& name, const std::string& dir = vectors_dir()) {
    Vector v;
    v.bytes = from_hex(read_text(dir + "/" + name + ".hex"));
    std::istringstream lines(read_text(dir + "/" + name + ".fields.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto t1 = line.find('\t');
        const auto t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos) continue;
        v.fields.emplace_back(line.substr(t1 + 1, t2 - t1 - 1), unescape(line.substr(t2 + 1)));
    }
    return v;
}

// The NUL-terminated fields of a payload.
inline std::vector<std::string> split_fields(const std::string& payload) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < payload.size()) {
        const auto nul = payload.find('\0', start);
        if (nul == std::string::npos) {
            out.push_back(payload.substr(start));
            break;
        }
        out.push_back(payload.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

}  // namespace corvane::tws::testing
