# Sourced after setup.sh: seed_junk puts realistic junk in all five
# categories of the sandbox: files in every location (nested folders, a
# read-only and a hidden file, a memory dump) and most-recently-used lists,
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
