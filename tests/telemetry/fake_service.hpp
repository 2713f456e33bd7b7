/*
 * Runs a loopback HTTP or HTTPS server on its own thread that answers every POST from a queue of
 * programmed answers, using one fallback answer once the queue is empty. Each request is recorded,
 * handed to an optional callback, and then answered as its kind says: at once, as a redirect,
 * after a stall, cut off mid-body, or once the test releases it. The stalls end when the service
 * is destroyed, so teardown need not wait out their 20 seconds. SelfSignedCertificate writes the
 * PEM files that the HTTPS constructor loads.
 */
#pragma once
// A loopback web service with programmed answers, for the service client,
// the crash upload and the sharing upload. Plain HTTP on 127.0.0.1, or HTTPS
// with a self-signed certificate made at run time.

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanta::testing {

struct FakeAnswer {
    // The kind decides what answer() sends: normal and wait_for_release send status and body,
    // redirect adds a Location header, stall_before_answer sends only the status after stalling,
    // and stall_in_body sends the start of the body and then breaks off.
    enum class Kind { normal, redirect, stall_before_answer, stall_in_body, wait_for_release };
    FakeAnswer(int status_ = 200, std::string body_ = "{}", Kind kind_ = Kind::normal, std::string location_ = {})
        : status(status_), body(std::move(body_)), kind(kind_), location(std::move(location_)) {}
    int status;
    std::string body;
    Kind kind;
    std::string location;  // for a redirect
};

struct FakeRequest {
    std::string path;
    std::string content_type;
    std::string body;
};

// A self-signed certificate for 127.0.0.1 / localhost, written as PEM files.
struct SelfSignedCertificate {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;

    // Makes a P-256 key and a certificate signed by that same key, valid from an hour back to a
    // day ahead. Version 2 is X.509 v3, since the field counts from zero. The alternative names
    // cover the loopback address that base_url uses, and CA:TRUE with keyCertSign lets the
    // certificate file itself serve as a client's CA file.
    explicit SelfSignedCertificate(const std::filesystem::path& folder) {
        cert_file = folder / "service-cert.pem";
        key_file = folder / "service-key.pem";
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        const char* exts[][2] = {{"subjectAltName", "IP:127.0.0.1,DNS:localhost"},
                                 {"basicConstraints", "critical,CA:TRUE"},
                                 {"keyUsage", "digitalSignature,keyCertSign"}};
        for (auto& e : exts) {
            X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(cert, key, EVP_sha256());
        FILE* f = std::fopen(cert_file.c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
        f = std::fopen(key_file.c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

class FakeService {
 public:
    FakeService() : server_(std::make_unique<httplib::Server>()) { start("http"); }
    explicit FakeService(const SelfSignedCertificate& cert)
        : server_(std::make_unique<httplib::SSLServer>(cert.cert_file.c_str(), cert.key_file.c_str())) {
        start("https");
    }
    // stopping_ is set before stop() so that handlers stalled in wait_until_stopped or a
    // wait_for_release loop return, and the listen thread can then finish and be joined.
    ~FakeService() {
        stopping_ = true;
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

    // Answers in order; when none is left, `fallback`.
    void push(FakeAnswer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    void set_fallback(FakeAnswer answer) {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(answer);
    }
    std::vector<FakeRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Runs on the server's thread when a request arrives, before it is
    // answered.
    void on_request(std::function<void(const FakeRequest&)> callback) {
        // answer() copies the callback under the lock and calls it after releasing the lock, so
        // the callback may call push, requests or set_fallback without deadlocking.
        std::lock_guard lock(mutex_);
        on_request_ = std::move(callback);
    }
    // Lets answers of kind wait_for_release go.
    void release() { released_ = true; }
    // Holds answers of kind wait_for_release again.
    void hold() { released_ = false; }
    // The most requests that were being answered at the same moment.
    int most_at_once() const { return most_at_once_; }

    // A port on which nothing listens.
    static int refused_port() {
        // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads that
        // port back. Closing the socket without ever listening leaves nothing answering on it.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }

 private:
    // Registers POST on every path and allows request bodies up to 64 MiB. A non-positive port
    // throws. The busy wait keeps the constructor from returning before the listen thread is
    // running.
    void start(std::string scheme) {
        scheme_ = std::move(scheme);
        server_->set_payload_max_length(64 * 1024 * 1024);
        server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("fake service: no port");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void wait_until_stopped(std::chrono::milliseconds at_most) {
        auto end = std::chrono::steady_clock::now() + at_most;
        while (!stopping_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Can run on several worker threads at once. at_once_ counts handlers in progress. The
    // compare-exchange loop raises most_at_once_ to that count unless a higher value is already
    // stored, and each failed exchange reloads seen. Leave lowers the count when this handler
    // returns, so a stall_in_body answer stops being counted once its content provider takes over.
    void answer(const httplib::Request& req, httplib::Response& res) {
        int now = ++at_once_;
        for (int seen = most_at_once_; now > seen && !most_at_once_.compare_exchange_weak(seen, now);) {
        }
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{at_once_};
        FakeAnswer a;
        std::function<void(const FakeRequest&)> callback;
        // The request is recorded and an answer taken from the queue in one locked step, so
        // concurrent requests each take a different queued answer.
        FakeRequest request{req.path, req.get_header_value("Content-Type"), req.body};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            callback = on_request_;
            if (answers_.empty()) {
                a = fallback_;
            } else {
                a = std::move(answers_.front());
                answers_.pop_front();
            }
        }
        if (callback) callback(request);
        switch (a.kind) {
            case FakeAnswer::Kind::normal:
                res.status = a.status;
                res.set_content(a.body, "application/json");
                break;
            case FakeAnswer::Kind::redirect:
                res.status = a.status;
                res.set_header("Location", a.location);
                res.set_content(a.body, "application/json");
                break;
            // Only the status is set, and only after the service stops or 20 seconds pass, so a
            // client with a shorter timeout gets no answer at all.
            case FakeAnswer::Kind::stall_before_answer:
                wait_until_stopped(std::chrono::seconds(20));
                res.status = a.status;
                break;
            case FakeAnswer::Kind::wait_for_release: {
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!released_ && !stopping_ && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                res.status = a.status;
                res.set_content(a.body, "application/json");
                break;
            }
            // Declares a length 100 bytes beyond the body, writes only the body at offset zero,
            // then stalls and returns false, which aborts the response. For example, a body of
            // {"partial": sends 11 bytes out of a declared 111.
            case FakeAnswer::Kind::stall_in_body: {
                res.status = a.status;
                std::string first = a.body;
                res.set_content_provider(first.size() + 100, "application/json",
                                         [this, first](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0) sink.write(first.data(), first.size());
                                             wait_until_stopped(std::chrono::seconds(20));
                                             return false;
                                         });
                break;
            }
        }
    }

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string scheme_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::deque<FakeAnswer> answers_;
    FakeAnswer fallback_;
    std::vector<FakeRequest> requests_;
    std::function<void(const FakeRequest&)> on_request_;
    std::atomic<bool> released_{false};
    std::atomic<int> at_once_{0};
    std::atomic<int> most_at_once_{0};
};

// A fresh, empty folder under the temporary folder, removed at the end.
struct TempFolder {
    std::filesystem::path path;
    // mkdtemp swaps the XXXXXX for a unique suffix and creates the folder. remove_all with an
    // error code keeps the destructor from throwing.
    TempFolder() {
        char tmpl[] = "/tmp/corvanta-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace corvanta::testing
