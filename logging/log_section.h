#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <string>

#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"
#include "logging/line_format.h"
#include "logging/log_section_interface.h"

namespace logging {

class log_t;

// Marks a section with static storage that binds to its log on first use (see below).
struct bind_on_first_use_t {
    explicit constexpr bind_on_first_use_t() = default;
};
inline constexpr bind_on_first_use_t bind_on_first_use{};

// A named writer into a log (the process log unless another is given). The name, cut or padded
// to 9 characters, is the prefix of every line. Copies share the line format and the log.
//
// Any threads may use one section at once; the log serialises the writes. A section keeps its
// log alive.
class log_section_t : public ILogSection {
public:
    using log_maker_t = boost::shared_ptr<log_t> (*)();

    // Without a name the prefix is 9 blanks.
    log_section_t();
    explicit log_section_t(const std::string& name);
    log_section_t(const std::string& name, boost::shared_ptr<log_t> log);
    log_section_t(const log_section_t& other);
    log_section_t& operator=(const log_section_t&) = delete;
    ~log_section_t() override;

    // For sections with static storage: constant-initialised, so usable from any other static
    // initialiser whatever the order of initialisation; the line format and the log (the process
    // log, or makeLog's) are made on first use. Declare such sections `constinit`.
    constexpr log_section_t(bind_on_first_use_t, const char* name, log_maker_t makeLog = nullptr) noexcept
        : m_lazyName(name), m_makeLog(makeLog) {}

    using ILogSection::Debug;
    using ILogSection::Error;
    using ILogSection::Info;
    using ILogSection::Message;
    using ILogSection::Warning;

    void Message(const std::string& text) const override;
    void Message(int indent, const std::string& text) const override;
    void Info(const std::string& text) const override;
    void Info(int indent, const std::string& text) const override;
    void Debug(const std::string& text) const override;
    // A plain section writes no debug lines.
    void Debug(int indent, const std::string& text) const override;
    void Warning(const std::string& text) const override;
    void Warning(const std::exception& e) const override;
    void Warning(const std::string& text, const std::exception& e) const override;
    void Error(const std::string& text) const override;
    void Error(const std::string& text, const std::exception& e) const override;
    void Error(const std::exception& e) const override;
    bool IsSensitiveHidden() const override;
    std::string HideSensitive(const std::string& text) const override;
    bool IsClosed() const override;
    const indent_counter_t& GetIndentCounter() const override;

    boost::shared_ptr<log_t> GetLog() const;
    // Renames the section; every copy sharing the line format takes the new prefix.
    void SetName(const std::string& name);

    // FormatMessage of the format and arguments (errno kept), written as a message at indent 0.
    template <class... Args>
    void MessageFmt(const std::string& format, const Args&... args) const {
        util::errno_keeper_t keepErrno;
        Message(0, FormatMessage(format, args...));
    }

private:
    void Bind() const;
    void EnsureBound() const {
        if (!m_bound.load(std::memory_order_acquire)) Bind();
    }
    void Write(int kind, int indent, const std::string& text) const;

    // Written once (by the constructor, or by Bind under a global mutex before m_bound is set),
    // then only read until the destructor.
    mutable boost::shared_ptr<format::line_format_t> m_format;
    mutable boost::shared_ptr<log_t> m_log;
    mutable std::atomic<bool> m_bound{false};
    std::atomic<bool> m_closed{false};
    const char* m_lazyName = nullptr;
    log_maker_t m_makeLog = nullptr;
};

// The sections every component shares, made while the library loads. All but dbg_section write
// to the process log; dbg_section writes to a private log that discards its lines.
extern constinit log_section_t default_section;  // empty name
extern constinit log_section_t dmn_section;
extern constinit log_section_t cli_section;
extern constinit log_section_t srv_section;
extern constinit log_section_t prt_section;
extern constinit log_section_t drv_section;
extern constinit log_section_t stg_section;
extern constinit log_section_t cpl_section;
extern constinit log_section_t bkp_section;
extern constinit log_section_t nfs_section;
extern constinit log_section_t rpc_section;
extern constinit log_section_t dbg_section;
extern constinit log_section_t vhd_section;
extern constinit log_section_t azure_section;
extern constinit log_section_t mnt_section;
extern constinit log_section_t dt_section;   // "dt " with a trailing blank
extern constinit log_section_t dsk_section;  // the disk library

}  // namespace logging
