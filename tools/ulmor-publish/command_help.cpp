/*
 * Puts together the text of `COMMAND --help` from fixed strings: the command's usage line, its own
 * entry in one table, the signing options where the command signs a manifest, and the shared
 * notes. The same table decides whether a name is a command, so a single entry makes the name
 * known and gives it its option list. Nothing here parses arguments: an option's text and the rule
 * by which its command accepts it are separate and must be changed together.
 */
#include "tools/ulmor-publish/command_help.h"

#include "tools/ulmor-publish/exit_status.h"

namespace ulmor::publish {

namespace {

// Both members are views of string literals, which live as long as the program, so the table can
// be constexpr and owns no memory. A view of a temporary string would dangle here.
struct Help {
    std::string_view command;
    std::string_view options;
};

// Kept apart from the table so that the commands that sign show the same words. An option whose
// meaning differs between them stays in each entry instead: --key-id defaults to ulmor-stable-1
// for `sign`, but to the manifest's own ID for `refresh`. The text starts without a newline
// because it continues an entry that has already ended its last line.
constexpr std::string_view kSigningOptions =
    "  --valid-for DURATION      how long from now the manifest is valid (default 30d)\n"
    "  --clock-skew DURATION     how far back the issue time lies, for players' clocks that run behind\n"
    "                            (default 10m; 0 for none)\n"
    "  --trust-key KEYS|FILE     the public keys the launchers have built in (BASE64 for ulmor-stable-1, or\n"
    "                            ulmor-stable-N=BASE64 entries): the key must be the private half of the\n"
    "                            one under --key-id (default: the CDN folder's trust-key.txt)\n"
    "  --add-key                 the key under --key-id is the next one, built into launchers already:\n"
    "                            add it to trust-key.txt\n"
    "  --new-key                 the launchers were rebuilt with this key alone: skip the check against\n"
    "                            trust-key.txt and the manifest being replaced\n";

// Each entry's text must end in a newline, because the signing options or the notes are appended
// straight after it. Descriptions start after 28 characters and continuation lines are indented by
// as many spaces: "  --quick" takes 9 characters, so 19 spaces follow it. Defaults are plain text
// and follow no constant: the 7d under `check` has to be changed by hand along with
// kDefaultMinValidity, and its options along with the kOptions of checkCommand.
constexpr Help kHelps[] = {
    {"keygen",
     "  --out KEY                 the new private key file (0600; never replaced); prints the public key\n"
     "  --key-id ID               the key's ID, ulmor-stable-N (default ulmor-stable-1): a later one is\n"
     "                            printed as its ULMOR_NEXT_TRUST_KEYS entry, ID=BASE64\n"},
    {"public-key", "  --key KEY                 the private key file; prints its public key for ULMOR_TRUST_KEY\n"},
    {"sign",
     "  --key KEY                 the private key file\n"
     "  --version V               the release version\n"
     "  --channel NAME            stable (default) or development\n"
     "  --key-id ID               the key ID, ulmor-stable-N (default ulmor-stable-1)\n"
     "  --artifact PATH=FILE      a file under its path on the CDN (repeatable)\n"
     "  --out FILE                the manifest to write; the one there now must be signed with the same key\n"
     "  --force                   sign what this project's launchers refuse: another channel or key ID,\n"
     "                            a window that is not open now, a version below a release beside FILE,\n"
     "                            a key below the one FILE is signed with\n"
     "  --expires RFC3339         the end of validity instead of --valid-for\n"
     "  --issued RFC3339          the issue time instead of now less --clock-skew\n"},
    {"verify",
     "  --public-key BASE64       the public key to check the signature with\n"
     "  --key-id ID               the key ID (default ulmor-stable-1)\n"
     "  --channel NAME            the expected channel (default stable)\n"
     "  --at RFC3339              judge the validity at this time instead of now\n"
     "  FILE|-                    the manifest, or - for standard input\n"},
    {"package",
     "  --from FOLDER             the client folder (files only; empty folders are left out)\n"
     "  --out CLIENT.zip          the package to write\n"},
    {"publish",
     "  --key KEY                 the private key file\n"
     "  --version V               the stable version, above the one the CDN names\n"
     "  --package CLIENT.zip      the package made by `package`\n"
     "  --cdn DIR                 the CDN folder; it must exist\n"
     "  --channel NAME            stable (default, stable.json) or development (development.json)\n"
     "  --key-id ID               the key ID, ulmor-stable-N (default ulmor-stable-1)\n"
     "  --init                    start a new CDN folder (its trust-key.txt names the key)\n"
     "  --to REMOTE               also refuse a version below the live CDN's (read through rclone)\n"
     "  --force                   publish below a release the CDN folder or the live CDN holds\n"
     "  --patch-from OLD          also a patch from release OLD of the CDN folder (repeatable)\n"
     "  --patch-from-last N       also patches from the N newest releases in the CDN folder\n"
     "  --launcher FILE           also a launcher build, for launchers below its version to replace\n"
     "                            themselves with (repeatable; builds the CDN folder lists stay listed)\n"
     "  --launcher-version V      the version that build reports (-version), one per --launcher\n"
     "  --launcher-platform P     windows-x64 or linux-x64, one per --launcher\n"
     "  --rollout P               stage V for P% of players (1-99): stable.json keeps naming its release\n"
     "                            and lists V's own manifest as rollout/P/stable.json\n"},
    {"refresh",
     "  --key KEY                 the private key file\n"
     "  --cdn DIR                 the CDN folder whose manifest is signed again, same version and files\n"
     "  --channel NAME            stable (default, stable.json) or development (development.json)\n"
     "  --key-id ID               sign under this key ID instead of the manifest's (a key rotation)\n"},
    {"check",
     "  --trust-key KEYS|FILE     the public keys the launchers have built in (default: the CDN's trust-key.txt)\n"
     "  --channel NAME            stable (default, stable.json) or development (development.json)\n"
     "  --min-validity DURATION   fail when the manifest has less left (default 7d)\n"
     "  --quick                   compare each file's announced length (Content-Length) with its size\n"
     "                            instead of downloading it; files without one are downloaded\n"
     "  URL                       the CDN's https URL, ending in /cdn/\n"},
    {"upload",
     "  --cdn DIR                 the CDN folder to copy\n"
     "  --to REMOTE               an rclone remote and path (s3:bucket/cdn, /srv/www/cdn, ...); the releases\n"
     "                            go first, stable.json last. rclone's own settings come from its config\n"
     "                            file and RCLONE_* variables. It must hold a stable.json\n"
     "  --channel NAME            stable (default, stable.json) or development (development.json)\n"
     "  --url CDN_URL             read the live stable.json and the CDN's clock over HTTPS, as players do\n"
     "  --init                    the remote is a new CDN: it may hold no stable.json yet\n"
     "  --min-validity DURATION   refuse a manifest with less left (default 7d)\n"
     "  --new-key                 the launchers were rebuilt with the CDN folder's trust key\n"
     "  --force                   upload what would lock players out, naming each reason\n"},
    {"status",
     "  --cdn DIR                 the CDN folder\n"
     "  --to REMOTE               the remote to compare it with\n"
     "  --channel NAME            stable (default, stable.json) or development (development.json)\n"},
    {"prune",
     "  --cdn DIR                 the CDN folder, pruned first\n"
     "  --to REMOTE               the remote, pruned next; its stable.json says what is live\n"
     "  --keep N                  the count of newest releases to keep beside the live one and its\n"
     "                            patches' sources\n"
     "  --dry-run                 say what would be removed, remove nothing\n"},
    {"rollout",
     "  --key KEY                 the private key file\n"
     "  --cdn DIR                 the CDN folder whose stable.json stages a release\n"
     "  --to P                    widen or narrow the staged release to P% of players (1-99)\n"
     "  --halt                    no new player gets the staged release; those who have it keep it\n"
     "  --complete                the staged release becomes the stable release for every player\n"
     "  --remote REMOTE           also refuse to go below the live CDN's release (read through rclone)\n"
     "  --key-id ID               sign both manifests under this key ID instead of stable.json's\n"},
};

// Names the commands whose help gets kSigningOptions. A new command that signs must be added here
// too, or its help leaves out --valid-for and the rest without any error. `check` has to stay out:
// its own entry describes --trust-key with another default, and the option would be shown twice.
bool takesSigningOptions(std::string_view command) {
    return command == "sign" || command == "publish" || command == "refresh" || command == "rollout";
}

}  // namespace

// Compares whole names, case included: `publish` is known, while `Publish` and `pub` are not. An
// empty name is unknown too, since no entry has one.
bool isCommand(std::string_view command) {
    for (const Help& help : kHelps) {
        if (help.command == command) return true;
    }
    return false;
}

// For `refresh` the result is the usage line, its own four options, the signing options and the
// notes; for `package` the signing options are left out. An unknown name gets no options but still
// the notes, after whatever usageText() returns for it, so isCommand() should be asked first.
std::string commandHelp(std::string_view command) {
    std::string text(usageText(command));
    // The loop runs on after a match, so a second entry under the same name would be appended as
    // well: names in the table must stay unique.
    for (const Help& help : kHelps) {
        if (help.command == command) text.append("\n").append(help.options);
    }
    if (takesSigningOptions(command)) text.append(kSigningOptions);
    // The notes begin with a newline and the options end in one, which leaves a blank line between
    // them.
    text.append(kHelpNotes);
    return text;
}

}  // namespace ulmor::publish
