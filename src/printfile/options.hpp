#pragma once
// The command-line style option set each format owns: "--name=value", "--name value",
// "-x value" or "-x=value"; parsing stops at the first argument that is not an option (or
// after "--"), and what follows stays in Args().
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace stiltwork::printfile {

class OptionSet {
  public:
    void AddInt(std::string name, char shortName, int* target, int fallback, std::string help);
    void AddUint32(std::string name, char shortName, std::uint32_t* target, std::uint32_t fallback, std::string help);
    void AddString(std::string name, char shortName, std::string* target, std::string fallback, std::string help);

    // Fails with a message naming the option on an unknown option, a missing or bad value.
    void Parse(const std::vector<std::string>& args);
    bool Parsed() const { return parsed_; }
    const std::vector<std::string>& Args() const { return rest_; }
    int NArg() const { return static_cast<int>(rest_.size()); }
    void PrintDefaults(std::ostream& out) const;

  private:
    enum class Kind { Int, Uint32, String };
    struct Option {
        std::string name;
        char shortName;
        Kind kind;
        void* target;
        std::string fallback;
        std::string help;
    };
    const Option* Find(const std::string& key) const;
    static void Assign(const Option& option, const std::string& value);

    std::vector<Option> options_;
    std::vector<std::string> rest_;
    bool parsed_ = false;
};

}  // namespace stiltwork::printfile
