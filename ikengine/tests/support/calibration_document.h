#pragma once

// A small, valid hand-calibration document built from sections that a test can replace,
// drop or add, so each case shows only what it changes.

#include <string>
#include <utility>
#include <vector>

namespace tv_ik_test {

struct Edit {
    std::string header; // "" for the top level, else a table header such as "[bone_lengths.index]"
    std::string body; // kDrop removes the section; a header not yet present is appended
};

inline const char* const kDrop = "<drop>";

class CalibrationDocument {
public:
    CalibrationDocument()
    {
        add("", "hand = \"right\"");
        add("[base_calibration]", "rot_rpy = [0.0, 0.0, 0.0]\npos_xyz = [0.0, 0.0, 0.0]");
        for (const char* f : {"thumb", "index", "middle", "ring", "pinky"}) {
            add(std::string("[bone_lengths.") + f + "]", "mcp_to_pip = 40.0\npip_to_dip = 30.0\ndip_to_tip = 24.0");
            add(std::string("[coil_offsets.") + f + "]", "rot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]");
            add(std::string("[coil_geometry.") + f + "]", "along_bone_mm = 13.0\ndorsal_offset_mm = 10.0");
            add(std::string("[pad_geometry.") + f + "]", "along_bone_mm = 5.0\npalm_offset_mm = 7.0");
        }
    }

    CalibrationDocument& apply(const std::vector<Edit>& edits)
    {
        for (const Edit& e : edits) {
            set(e.header, e.body);
        }
        return *this;
    }

    void set(const std::string& header, const std::string& body)
    {
        for (auto it = sections_.begin(); it != sections_.end(); ++it) {
            if (it->first == header) {
                if (body == kDrop) {
                    sections_.erase(it);
                } else {
                    it->second = body;
                }
                return;
            }
        }
        if (body != kDrop) {
            add(header, body);
        }
    }

    std::string text() const
    {
        std::string out;
        for (const auto& [header, body] : sections_) {
            out += header.empty() ? body + "\n\n" : header + "\n" + body + "\n\n";
        }
        return out;
    }

private:
    void add(const std::string& header, const std::string& body) { sections_.emplace_back(header, body); }

    std::vector<std::pair<std::string, std::string>> sections_;
};

} // namespace tv_ik_test
