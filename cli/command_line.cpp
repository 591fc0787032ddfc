#include "cli/command_line.h"

#include <charconv>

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

int parseDescriptor(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc{} || end != text.data() + text.size() || fd < 0) {
        throw UsageError("--password-fd needs a descriptor number, not '" + escapedName(text) +
                         "'");
    }
    return fd;
}

void setPassword(Options& options, PasswordOrigin origin) {
    if (options.password) {
        throw UsageError("give the password one way only: --password-fd or --password-file");
    }
    options.password = std::move(origin);
}

// A long option, with its value inline ("--output=X") or taken from the next argument.
void longOption(Options& options, std::string_view argument,
                std::span<const std::string_view> arguments, std::size_t& next) {
    const auto equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    std::optional<std::string_view> inlineValue;
    if (equals != std::string_view::npos) {
        inlineValue = argument.substr(equals + 1);
    }
    const auto value = [&]() -> std::string_view {
        if (inlineValue) {
            return *inlineValue;
        }
        if (next >= arguments.size()) {
            throw UsageError("option " + escapedName(name) + " needs a value");
        }
        return arguments[next++];
    };
    const auto noValue = [&] {
        if (inlineValue) {
            throw UsageError("option " + escapedName(name) + " takes no value");
        }
    };
    if (name == "--output") {
        options.output = std::string(value());
    } else if (name == "--password-fd") {
        setPassword(options, {PasswordOrigin::Kind::Descriptor, parseDescriptor(value()), {}});
    } else if (name == "--password-file") {
        const std::string path(value());
        if (path.empty()) {
            throw UsageError("--password-file needs a file name");
        }
        // "-" is standard input, as other tools read it.
        if (path == StandardStream) {
            setPassword(options, {PasswordOrigin::Kind::Descriptor, 0, {}});
        } else {
            setPassword(options, {PasswordOrigin::Kind::File, -1, path});
        }
    } else if (name == "--force") {
        noValue();
        options.force = true;
    } else if (name == "--keep-bad") {
        noValue();
        options.keepBad = true;
    } else if (name == "--sync") {
        noValue();
        options.sync = true;
    } else if (name == "--recursive") {
        noValue();
        options.recursive = true;
    } else if (name == "--no-clobber") {
        noValue();
        options.noClobber = true;
    } else if (name == "--quiet") {
        noValue();
        options.quiet = true;
    } else if (name == "--help") {
        noValue();
        options.help = true;
    } else if (name == "--version") {
        noValue();
        options.version = true;
    } else {
        throw UsageError("unknown option " + escapedName(name));
    }
}

// Short options, several in one argument ("-fq"); -o takes the rest or the next argument.
void shortOptions(Options& options, std::string_view argument,
                  std::span<const std::string_view> arguments, std::size_t& next) {
    for (std::size_t i = 1; i < argument.size(); ++i) {
        switch (argument[i]) {
            case 'o':
                if (i + 1 < argument.size()) {
                    options.output = std::string(argument.substr(i + 1));
                } else if (next < arguments.size()) {
                    options.output = std::string(arguments[next++]);
                } else {
                    throw UsageError("option -o needs a value");
                }
                return;
            case 'f':
                options.force = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'r':
                options.recursive = true;
                break;
            case 'n':
                options.noClobber = true;
                break;
            case 'h':
                options.help = true;
                break;
            case 'V':
                options.version = true;
                break;
            default:
                throw UsageError("unknown option -" + escapedName(std::string(1, argument[i])));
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

CommandLine parseCommandLine(std::span<const std::string_view> arguments, bool stdoutIsTerminal) {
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
    if (invocation.command == Command::Encrypt && stdoutIsTerminal) {
        for (const auto& job : invocation.jobs) {
            if (job.output == StandardStream) {
                throw UsageError(
                    "a container is not written to a terminal; redirect standard "
                    "output or name the output with -o");
            }
        }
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
