#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testhost {

// One file of an oplog queue as the host reads it.
struct chunk_file_t {
    uint64_t number = 0;  // 0 for the first file of the queue, then 1, 2, ...
    std::string path;     // the full mongoFS path
    std::string name;     // the file name within the queue
    uint64_t size = 0;    // what ZuFileGetSize answered
};

// Where the host puts the files it reads. Called on the reading thread only.
class chunk_sink_t {
public:
    virtual ~chunk_sink_t() = default;
    virtual void BeginFile(const chunk_file_t& file) = 0;
    virtual void Write(const char* data, size_t size) = 0;
    virtual void EndFile() = 0;
};

// Keeps every file in memory, for tests.
class memory_sink_t : public chunk_sink_t {
public:
    void BeginFile(const chunk_file_t& file) override;
    void Write(const char* data, size_t size) override;
    void EndFile() override {}

    const std::vector<std::pair<chunk_file_t, std::string>>& Files() const { return m_files; }
    // All files' bytes back to back.
    std::string Concatenated() const;

private:
    std::vector<std::pair<chunk_file_t, std::string>> m_files;
};

// Writes each file into a folder under its own name. A file that exists already is never
// overwritten, and a name that would leave the folder is refused. Failures throw
// std::system_error or std::runtime_error.
class folder_sink_t : public chunk_sink_t {
public:
    // Creates the folder (and its parents) when it does not exist.
    explicit folder_sink_t(std::string folder);
    ~folder_sink_t() override;
    folder_sink_t(const folder_sink_t&) = delete;
    folder_sink_t& operator=(const folder_sink_t&) = delete;

    void BeginFile(const chunk_file_t& file) override;
    void Write(const char* data, size_t size) override;
    void EndFile() override;

    const std::string& Folder() const { return m_folder; }

private:
    void CloseFile();

    std::string m_folder;
    std::string m_path;  // of the open file
    int m_fd = -1;
};

}  // namespace testhost
