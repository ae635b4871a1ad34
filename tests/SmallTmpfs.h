// A small, private tmpfs for tests of full disks: mounted where the tests run
// as root and may mount, else not available (the tests then use the injected
// write limit of the safe writer instead).
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

class SmallTmpfs {
public:
    explicit SmallTmpfs(const char* size = "64k") {
        char tmpl[] = "/tmp/orvex-tmpfs-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        m_path = tmpl;
        const std::string options = std::string("size=") + size + ",mode=0755";
        m_mounted = ::mount("tmpfs", tmpl, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
        if (!m_path.empty()) ::rmdir(m_path.c_str());
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_mounted = false;
};
