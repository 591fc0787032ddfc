#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "cli/escaped_name.h"
#include "cli/failures.h"

namespace quillmar::cli {

namespace {

struct Options {
    std::optional<std::string> output;
    std::optional<PasswordOrigin> password;
    bool force = false;
    bool keepBad = false;
    bool sync = false;
    bool quiet = false;
    bool recursive = false;
    bool noClobber = false;
    bool help = false;
    bool version = false;
};

// The whole text must be one number that fits an int: "3x" stops before the end, "+3" does not
// parse, and "-1" parses but is refused as negative.
int parseDescriptor(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc{} || end != text.data() + text.size() || fd < 0) {
        throw UsageError("--password-fd needs a descriptor number, not '" + escapedName(text) +
                         "'");
    }
    return fd;
}

// A second password option is refused, even the same one repeated, whereas a repeated -o or
// --output replaces the earlier name.
void setPassword(Options& options, PasswordOrigin origin) {
    if (options.password) {
        throw UsageError("give the password one way only: --password-fd or --password-file");
    }
    options.password = std::move(origin);
}

void setPasswordDescriptor(Options& options, std::string_view value) {
    setPassword(options, {PasswordOrigin::Kind::Descriptor, parseDescriptor(value), {}});
}

void setPasswordFile(Options& options, std::string_view value) {
    if (value.empty()) {
        throw UsageError("--password-file needs a file name");
    }
    // "-" is standard input, as other tools read it.
    if (value == StandardStream) {
        setPassword(options, {PasswordOrigin::Kind::Descriptor, 0, {}});
    } else {
        setPassword(options, {PasswordOrigin::Kind::File, -1, std::string(value)});
    }
}

enum class Argument { None, Required };

// One option of the command line. Its long name may be given by any prefix that names no other
// one, as getopt_long takes it.
struct OptionRule {
    std::string_view name;  // the long name, without its "--"
    char letter;            // the short name, or 0 for none
    Argument argument;
    void (*apply)(Options& options, std::string_view value);
};

// Every option of quillmar-cli, one line each.
constexpr OptionRule Rules[] = {
    {"output", 'o', Argument::Required, [](Options& o, std::string_view v) { o.output = v; }},
    {"password-fd", 0, Argument::Required, setPasswordDescriptor},
    {"password-file", 0, Argument::Required, setPasswordFile},
    {"force", 'f', Argument::None, [](Options& o, std::string_view) { o.force = true; }},
    {"keep-bad", 0, Argument::None, [](Options& o, std::string_view) { o.keepBad = true; }},
    {"sync", 0, Argument::None, [](Options& o, std::string_view) { o.sync = true; }},
    {"recursive", 'r', Argument::None, [](Options& o, std::string_view) { o.recursive = true; }},
    {"no-clobber", 'n', Argument::None, [](Options& o, std::string_view) { o.noClobber = true; }},
    {"quiet", 'q', Argument::None, [](Options& o, std::string_view) { o.quiet = true; }},
    {"help", 'h', Argument::None, [](Options& o, std::string_view) { o.help = true; }},
    {"version", 'V', Argument::None, [](Options& o, std::string_view) { o.version = true; }},
};

std::string longName(const OptionRule& rule) {
    return "--" + std::string(rule.name);
}

// The rule a long option names: its whole name, or a prefix of one name only.
const OptionRule& longRule(std::string_view typed) {
    std::vector<const OptionRule*> candidates;
    for (const OptionRule& rule : Rules) {
        if (rule.name == typed) {
            return rule;
        }
        if (!typed.empty() && rule.name.starts_with(typed)) {
            candidates.push_back(&rule);
        }
    }
    const std::string shown = "--" + escapedName(typed);
    if (candidates.empty()) {
        throw UsageError("unknown option " + shown);
    }
    if (candidates.size() > 1) {
        std::string names;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            names += i == 0 ? "" : i + 1 == candidates.size() ? " or " : ", ";
            names += longName(*candidates[i]);
        }
        throw UsageError("option " + shown + " is ambiguous: " + names);
    }
    return *candidates.front();
}

// "--name", "--name=VALUE" or "--name VALUE", the name given in full or by a prefix.
void longOption(Options& options, std::string_view argument,
                std::span<const std::string_view> arguments, std::size_t& next) {
    const std::string_view body = argument.substr(2);
    const auto equals = body.find('=');
    const OptionRule& rule = longRule(body.substr(0, equals));
    if (rule.argument == Argument::None) {
        if (equals != std::string_view::npos) {
            throw UsageError("option " + longName(rule) + " takes no value");
        }
        rule.apply(options, {});
    } else if (equals != std::string_view::npos) {
        rule.apply(options, body.substr(equals + 1));
    } else if (next < arguments.size()) {
        rule.apply(options, arguments[next++]);
    } else {
        throw UsageError("option " + longName(rule) + " needs a value");
    }
}

// Short options, several in one argument ("-fq"); one that takes a value takes the rest of the
// argument ("-oOUT") or the next one.
void shortOptions(Options& options, std::string_view argument,
                  std::span<const std::string_view> arguments, std::size_t& next) {
    for (std::size_t i = 1; i < argument.size(); ++i) {
        const char letter = argument[i];
        const auto rule = std::find_if(std::begin(Rules), std::end(Rules),
                                       [&](const OptionRule& r) { return r.letter == letter; });
        if (letter == 0 || rule == std::end(Rules)) {
            throw UsageError("unknown option -" + escapedName(std::string_view(&letter, 1)));
        }
        if (rule->argument == Argument::None) {
            rule->apply(options, {});
        } else if (i + 1 < argument.size()) {
            rule->apply(options, argument.substr(i + 1));
            return;
        } else if (next < arguments.size()) {
            rule->apply(options, arguments[next++]);
            return;
        } else {
            throw UsageError(std::string("option -") + letter + " needs a value");
        }
    }
}

Command parseCommand(std::string_view word) {
    if (word == "encrypt") {
        return Command::Encrypt;
    }
    if (word == "decrypt") {
        return Command::Decrypt;
    }
    if (word == "check") {
        return Command::Check;
    }
    if (word == "info") {
        return Command::Info;
    }
    throw UsageError("unknown command '" + escapedName(word) +
                     "' (encrypt, decrypt, check or info)");
}

// Called for encrypt and decrypt when no -o was given. Standard input maps to standard output;
// otherwise the result lies in the same folder as the input.
std::string defaultOutput(Command command, const std::string& input) {
    if (input == StandardStream) {
        return std::string(StandardStream);
    }
    if (command == Command::Encrypt) {
        return input + std::string(ContainerSuffix);
    }
    const std::string_view name(input);
    const auto slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // The suffix is tested on the last path component: "dir/a.qm" gives "dir/a", but "dir/.qm" is
    // refused because removing the suffix would leave no file name.
    if (!base.ends_with(ContainerSuffix) || base.size() == ContainerSuffix.size()) {
        throw UsageError(escapedName(input) +
                         ": name does not end in .qm; name the output with -o");
    }
    return input.substr(0, input.size() - ContainerSuffix.size());
}

void checkOptionsFit(Command command, const Options& options, std::size_t fileCount) {
    const bool writes = command == Command::Encrypt || command == Command::Decrypt;
    if (!writes && options.output) {
        throw UsageError("-o is for encrypt and decrypt");
    }
    if (!writes && options.force) {
        throw UsageError("--force is for encrypt and decrypt");
    }
    if (!writes && options.sync) {
        throw UsageError("--sync is for encrypt and decrypt");
    }
    if (!writes && options.noClobber) {
        throw UsageError("--no-clobber is for encrypt and decrypt");
    }
    if (options.force && options.noClobber) {
        throw UsageError("give --force or --no-clobber, not both");
    }
    if (command != Command::Decrypt && options.keepBad) {
        throw UsageError("--keep-bad is for decrypt");
    }
    if (command == Command::Info && options.password) {
        throw UsageError("info needs no password");
    }
    if (options.recursive && options.output && *options.output == StandardStream) {
        throw UsageError("with -r, -o names a folder, not standard output");
    }
    if (options.output && fileCount > 1 && !options.recursive) {
        throw UsageError("-o names the output of one file; give one FILE or leave -o out");
    }
    if (options.output && options.output->empty()) {
        throw UsageError("-o needs a file name");
    }
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
    Options options;
    std::vector<std::string_view> words;
    bool optionsEnded = false;
    for (std::size_t next = 0; next < arguments.size();) {
        const std::string_view argument = arguments[next++];
        if (optionsEnded || argument == StandardStream || !argument.starts_with('-')) {
            words.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument.starts_with("--")) {
            longOption(options, argument, arguments, next);
        } else {
            shortOptions(options, argument, arguments, next);
        }
    }
    if (options.help) {
        return ShowHelp{};
    }
    if (options.version) {
        return ShowVersion{};
    }
    if (words.empty()) {
        throw UsageError("no command given (encrypt, decrypt, check or info)");
    }
    Invocation invocation;
    invocation.command = parseCommand(words.front());
    const auto files = std::span(words).subspan(1);
    if (files.empty()) {
        throw UsageError("no FILE given (\"-\" is standard input)");
    }
    checkOptionsFit(invocation.command, options, files.size());

    bool standardInputSeen = false;
    for (const std::string_view file : files) {
        if (file.empty()) {
            throw UsageError("an empty file name");
        }
        if (file == StandardStream) {
            if (options.recursive) {
                throw UsageError("-r walks folders; standard input (\"-\") is not one");
            }
            if (standardInputSeen) {
                throw UsageError("standard input (\"-\") can be read only once");
            }
            standardInputSeen = true;
        }
        FileJob job{std::string(file), {}};
        if ((invocation.command == Command::Encrypt || invocation.command == Command::Decrypt) &&
            !options.recursive) {
            job.output =
                options.output ? *options.output : defaultOutput(invocation.command, job.input);
        }
        invocation.jobs.push_back(std::move(job));
    }
    if (options.password) {
        if (standardInputSeen && options.password->kind == PasswordOrigin::Kind::Descriptor &&
            options.password->fd == 0) {
            throw UsageError("standard input cannot hold both the password and the input");
        }
        invocation.password = *options.password;
    }
    invocation.force = options.force;
    invocation.keepBad = options.keepBad;
    invocation.sync = options.sync;
    invocation.quiet = options.quiet;
    invocation.recursive = options.recursive;
    invocation.noClobber = options.noClobber;
    if (options.recursive && options.output) {
        invocation.outputFolder = *options.output;
    }
    return invocation;
}

}  // namespace quillmar::cli
