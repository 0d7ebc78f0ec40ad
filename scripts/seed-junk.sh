# Sourced after setup.sh: seed_junk puts realistic junk in all five
# categories of the sandbox: files in every location (nested folders, a
# read-only and a hidden file, a memory dump; the temporary junk a month old
# and one installer's file unpacked just now) and most-recently-used lists,
# typed addresses and a history container in the registry.

seed_junk() {
    local drive_c="$WINEPREFIX/drive_c" user n
    user="$(id -un)"  # the name Wine gives the Windows user
    # A file of SIZE bytes at PATH below drive_c (sparse: sizes are what count).
    seed() { mkdir -p "$(dirname "$drive_c/$1")"; truncate -s "$2" "$drive_c/$1"; }
    seed "users/$user/Temp/setup-7f3a/installer.log" 180K
    seed "users/$user/Temp/setup-7f3a/cab/data1.cab" 2M
    seed "users/$user/Temp/update-readonly.msi" 300K
    seed "users/$user/Temp/~hidden.tmp" 4K
    seed "windows/temp/patch/patch.log" 64K
    seed "windows/temp/shader-cache.bin" 1M
    seed "users/$user/AppData/Local/Microsoft/Windows/Explorer/thumbcache_256.db" 1536K
    seed "users/$user/AppData/Local/Microsoft/Windows/WER/ReportArchive/AppCrash_game.exe/Report.wer" 20K
    seed "windows/debug/netsetup.log" 8K
    seed "windows/system32/LogFiles/WMI/boot.etl" 256K
    seed "windows/MEMORY.DMP" 8M
    for n in 1 2 3; do seed "users/$user/AppData/Roaming/Microsoft/Windows/INetCookies/cookie$n.txt" 1K; done
    for n in 0 1 2 3; do seed "users/$user/AppData/Local/Google/Chrome/User Data/Default/Cache/Cache_Data/data_$n" 512K; done
    for n in 1 2 3 4 5 6 7 8; do
        seed "users/$user/AppData/Local/Mozilla/Firefox/Profiles/aqury4x1.default/cache2/entries/E0F$n" 48K
    done
    seed "users/$user/AppData/Local/Microsoft/Windows/Caches/cversions.1.db" 100K
    seed "users/$user/AppData/Roaming/Microsoft/Windows/Recent/race-results.xlsx.lnk" 2K
    seed "windows/Downloaded Program Files/oldplugin.ocx" 512K
    # The temporary junk dates from last month; an installer running now has
    # just unpacked its files, which the default clean keeps.
    find "$drive_c/users/$user/Temp" "$drive_c/windows/temp" -type f -exec touch -d '30 days ago' {} +
    seed "users/$user/Temp/setup-running/unpacked.dll" 640K
    (cd "$drive_c" && "$KORVANE_WINE" cmd /c "attrib +r C:\\users\\$user\\Temp\\update-readonly.msi & attrib +h C:\\users\\$user\\Temp\\~hidden.tmp" >/dev/null 2>&1)
    # Most-recently-used lists and typed addresses in the registry.
    printf '%s\r\n' REGEDIT4 '' \
        '[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\RecentDocs]' '"0"="race-results.xlsx"' '"MRUListEx"="0"' \
        '[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\RunMRU]' '"a"="regedit\\1"' '"MRUList"="a"' \
        '[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\ComDlg32\OpenSaveMRU\sav]' '"a"="C:\\Games\\slot1.sav"' \
        '[HKEY_CURRENT_USER\Software\Microsoft\Internet Explorer\TypedURLs]' '"url1"="https://example.com/patch-notes"' \
        '[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings\5.0\Cache\Extensible Cache\MSHist012026121420261215]' \
        '"CachePrefix"=":2026121420261215: "' >"$drive_c/demo-traces.reg"
    (cd "$drive_c" && "$KORVANE_WINE" reg import 'C:\demo-traces.reg' >/dev/null 2>&1)
    rm -f "$drive_c/demo-traces.reg"
}

# seed_gamer_machine puts a gamer's applications in the sandbox: Chrome with
# two profiles, Edge, Firefox with a profile of a random name, Steam installed
# in C:\Games\Steam (outside Program Files: found through the SteamPath value
# Steam writes, "c:/games/steam") with a second library folder elsewhere,
# NVIDIA and DirectX shader caches, Discord, a crash dump, a minidump, an
# NVIDIA driver package unpacked at the drive's root, the user's Recycle Bin
# with a deleted file and a deleted folder; their caches are junk the built-in
# rules reach. Beside them, what must stay: bookmarks, the saved passwords'
# file, the roaming Firefox profile, Discord's local storage, a game's files
# and saves, documents.
# Prints the Firefox profile's name.
seed_gamer_machine() {
    local drive_c="$WINEPREFIX/drive_c" user profile local roaming steam library
    user="$(id -un)"
    profile="$(printf '%04x%04x' "$RANDOM" "$RANDOM").default-release"
    local="users/$user/AppData/Local" roaming="users/$user/AppData/Roaming"
    steam="Games/Steam" library="Games/SteamLibrary"
    seed() { mkdir -p "$(dirname "$drive_c/$1")"; truncate -s "$2" "$drive_c/$1"; }
    # Junk.
    seed "$local/Google/Chrome/User Data/Default/Code Cache/js/index" 64K
    seed "$local/Google/Chrome/User Data/Default/GPUCache/data_0" 32K
    seed "$local/Google/Chrome/User Data/Profile 1/Cache/Cache_Data/data_1" 512K
    seed "$local/Google/Chrome/User Data/Profile 1/Code Cache/js/f1" 128K
    seed "$local/Microsoft/Edge/User Data/Default/Cache/Cache_Data/data_0" 256K
    seed "$local/Mozilla/Firefox/Profiles/$profile/cache2/entries/A1B2C3" 96K
    seed "$local/Mozilla/Firefox/Profiles/$profile/startupCache/startupCache.8.little" 16K
    seed "$steam/appcache/httpcache/0a/1b2c3d" 200K
    seed "$steam/logs/content_log.txt" 20K
    seed "$steam/steamapps/temp/271590/chunk" 1M
    seed "$library/steamapps/temp/570/chunk" 2M
    seed "$local/NVIDIA/DXCache/5e2b1f.bin" 2M
    seed "$local/NVIDIA/GLCache/3a/9c/shader.bin" 512K
    seed "$local/D3DSCache/4f1a2b/idx" 1M
    seed "$roaming/discord/Cache/Cache_Data/f_000001" 300K
    seed "$roaming/discord/Code Cache/js/index" 50K
    seed "$roaming/discord/GPUCache/data_1" 20K
    seed "$local/CrashDumps/SpaceGame.exe.4242.dmp" 3M
    seed "windows/Minidump/121726-9171-01.dmp" 256K
    seed "NVIDIA/DisplayDriver/551.23/Win11_Win10-DCH_64/International/setup.exe" 3M
    seed "NVIDIA/DisplayDriver/551.23/Win11_Win10-DCH_64/International/Display.Driver/nvlddmkm.sy_" 12M
    # The Recycle Bin: each deleted thing a $I file (what it was) and a $R
    # file or folder (its content); desktop.ini is the bin's own.
    local sid bin
    sid="$( (cd "$drive_c" && "$KORVANE_WINE" reg query 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList') |
        tr -d '\r' | sed -n 's/.*\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -1)"
    bin="\$Recycle.Bin/$sid"
    seed "$bin/\$IK3V9QZ.mp4" 96
    seed "$bin/\$RK3V9QZ.mp4" 6M
    seed "$bin/\$I7TQ2WD" 96
    seed "$bin/\$R7TQ2WD/old-mod/textures.pak" 2M
    seed "$bin/\$R7TQ2WD/old-mod/readme.txt" 4K
    seed "$bin/desktop.ini" 129
    # Keepers.
    seed "$local/Google/Chrome/User Data/Default/Bookmarks" 12K
    seed "$local/Google/Chrome/User Data/Default/Login Data" 40K
    seed "$local/Google/Chrome/User Data/Profile 1/Bookmarks" 6K
    seed "$local/Microsoft/Edge/User Data/Default/Bookmarks" 4K
    seed "$roaming/Mozilla/Firefox/Profiles/$profile/places.sqlite" 5M
    seed "$roaming/Mozilla/Firefox/Profiles/$profile/logins.json" 3K
    seed "$roaming/discord/Local Storage/leveldb/000003.log" 40K
    seed "$steam/steam.exe" 4M
    seed "$steam/userdata/4242/760/remote/271590/screenshots/20261216_1.jpg" 900K
    seed "$library/steamapps/common/SpaceGame/SpaceGame.exe" 8M
    seed "$library/steamapps/shadercache/570/fozpipelinesv6/steamapp_pipeline_cache.foz" 64K
    seed "$library/steamapps/workshop/content/570/1234/map.vpk" 700K
    seed "users/$user/Saved Games/SpaceGame/slot1.sav" 256K
    seed "users/$user/Documents/race-notes.docx" 30K
    # Steam's own list of its library folders, the second one on another path.
    printf '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"c:\\\\games\\\\steam"\n\t}\n\t"1"\n\t{\n\t\t"path"\t\t"C:\\\\Games\\\\SteamLibrary"\n\t}\n}\n' \
        >"$drive_c/$steam/steamapps/libraryfolders.vdf"
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Valve\\Steam]\r\n"SteamPath"="c:/games/steam"\r\n' \
        >"$drive_c/steam-path.reg"
    (cd "$drive_c" && "$KORVANE_WINE" reg import 'C:\steam-path.reg' >/dev/null 2>&1)
    rm -f "$drive_c/steam-path.reg"
    echo "$profile"
}
