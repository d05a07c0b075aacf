# A private apt configuration for other Debian suites (bullseye, trixie, forky,
# sid), kept in the cache, so that their binary and source packages can be read
# without touching the machine's own sources. Sourced, not run.
#
#   suite_apt_options            sets the array SUITE_APT: options for apt-get and
#                                apt-cache that use only the private configuration
#   suite_apt_update             refreshes its lists (once a day at most)
#   suite_apt_get ARGS...        apt-get with it; suite_apt_cache ARGS... likewise
#
# The mirror is the machine's own Debian mirror, read from its sources; the
# suites are signed with keys of Debian's archive keyring.

suite_cache=${MEDIAMETA_CACHE:-$HOME/.cache/mediameta}
suite_apt_root=$suite_cache/apt-suites
suite_apt_names=(bullseye bookworm trixie forky sid)

# The first URI of the machine's sources that serves Debian's main archive.
suite_mirror() {
    local uri
    uri=$(sed -nE 's/^URIs:[[:space:]]*([^[:space:]]+).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        grep -v -- '-security' | head -n1)
    [ -n "$uri" ] || uri=$(sed -nE 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]].*/\2/p' \
        /etc/apt/sources.list 2>/dev/null | grep -v -- '-security' | head -n1)
    [ -n "$uri" ] || { echo "debian-suite: no Debian mirror in the machine's apt sources" >&2; return 1; }
    echo "$uri"
}

suite_apt_options() {
    local mirror suite
    mirror=$(suite_mirror) || return 1
    mkdir -p "$suite_apt_root"/{lists/partial,cache/archives/partial,etc/preferences.d}
    : >"$suite_apt_root/etc/sources.list.new"
    for suite in "${suite_apt_names[@]}"; do
        printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' "$mirror" "$suite"
        printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' "$mirror" "$suite"
    done >"$suite_apt_root/etc/sources.list.new"
    mv "$suite_apt_root/etc/sources.list.new" "$suite_apt_root/etc/sources.list"
    [ -e "$suite_apt_root/status" ] || : >"$suite_apt_root/status"
    SUITE_APT=(-o Dir::Etc::SourceList="$suite_apt_root/etc/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::Etc::Preferences="$suite_apt_root/etc/preferences" -o Dir::Etc::PreferencesParts="$suite_apt_root/etc/preferences.d"
        -o Dir::State::Lists="$suite_apt_root/lists" -o Dir::Cache="$suite_apt_root/cache"
        -o Dir::State::status="$suite_apt_root/status" -o Debug::NoLocking=1)
    # As root apt drops to _apt for downloads, which cannot write into $HOME.
    [ "$(id -u)" -ne 0 ] || SUITE_APT+=(-o APT::Sandbox::User=root)
}

suite_apt_update() {
    [ -n "${SUITE_APT+set}" ] || suite_apt_options || return 1
    local stamp=$suite_apt_root/lists/.updated
    if [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; then
        apt-get "${SUITE_APT[@]}" update -q >&2 && touch "$stamp"
    fi
}

suite_apt_get() { apt-get "${SUITE_APT[@]}" "$@"; }
suite_apt_cache() { apt-cache "${SUITE_APT[@]}" "$@"; }

# The mirror line mmdebstrap takes for SUITE.
suite_mirror_line() { echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(suite_mirror) $1 main"; }

# For a script whose result is the cache folder PATH, made with CONFIGURATION:
# when PATH/.complete holds that configuration, prints PATH and ends the script;
# else takes PATH's lock for the rest of the script, so that one run makes it and
# whoever waited finds it made. The script writes CONFIGURATION to PATH/.complete
# once PATH is whole.
cached_result_or_lock() {
    local path=$1 configuration=$2
    _cached_result_ready() { [ -f "$path/.complete" ] && [ "$(cat "$path/.complete")" = "$configuration" ]; }
    _cached_result_ready && { echo "$path"; exit 0; }
    mkdir -p "$(dirname "$path")"
    exec 9>"$path.lock"
    flock 9
    _cached_result_ready && { echo "$path"; exit 0; }
    return 0
}
