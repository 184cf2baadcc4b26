// The metrics endpoint in this process, on 127.0.0.1 and an empty model,
// beside hostile clients on raw sockets: a scrape is answered within
// SCRAPE_BOUND whatever the others do, and each connection is bounded.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "metrics/metricsServer.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto SCRAPE_BOUND = 1s;
constexpr int HOSTILE_CLIENTS = 200;
constexpr long HUGE_HEADER_LINES = 5'000'000;
constexpr long RSS_GROWTH_BOUND_KB = 16 * 1024;

struct Answer
{
    int status = 0;
    std::string head;
    std::string body;
};

// A client on a raw socket; reads wait on poll, up to a deadline.
class Client
{
public:
    explicit Client(uint16_t port)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Send(const std::string& bytes) const
    {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // The answers to requests of these methods, in order, as far as they
    // came within `bound`.
    std::vector<Answer> Answers(const std::vector<std::string>& methods, Clock::duration bound)
    {
        std::vector<Answer> answers;
        const auto giveUp = Clock::now() + bound;
        while (answers.size() < methods.size()) {
            const size_t end = received_.find("\r\n\r\n");
            if (end != std::string::npos) {
                Answer answer;
                answer.head = received_.substr(0, end + 2);
                answer.status = std::stoi(answer.head.substr(9, 3));
                const size_t length = methods[answers.size()] == "HEAD" ? 0 : ContentLength(answer.head);
                if (received_.size() >= end + 4 + length) {
                    answer.body = received_.substr(end + 4, length);
                    received_.erase(0, end + 4 + length);
                    answers.push_back(answer);
                    continue;
                }
            }
            if (!Receive(giveUp)) {
                break;
            }
        }
        return answers;
    }

    // Whether the server closes it within `bound`.
    bool ClosedWithin(Clock::duration bound)
    {
        const auto giveUp = Clock::now() + bound;
        while (Receive(giveUp)) {
        }
        return closed_;
    }

private:
    static size_t ContentLength(const std::string& head)
    {
        const std::string field = "\r\nContent-Length: ";
        const size_t at = head.find(field);
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + field.size()));
    }

    // Appends what comes before `giveUp`; false at the deadline or the end.
    bool Receive(Clock::time_point giveUp)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        pollfd ready{fd_, POLLIN, 0};
        if (left < 0 || poll(&ready, 1, static_cast<int>(left)) != 1) {
            return false;
        }
        char buffer[65536];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            closed_ = true;
            return false;
        }
        received_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    int fd_;
    std::string received_;
    bool closed_ = false;
};

const std::string GET = "GET /metrics HTTP/1.1\r\nHost: lumo\r\n\r\n";
// prometheus:s3cret; a server without users takes no notice.
const std::string AUTHORIZED_GET =
    "GET /metrics HTTP/1.1\r\nHost: lumo\r\nAuthorization: Basic cHJvbWV0aGV1czpzM2NyZXQ=\r\n\r\n";
// prometheus:wrong
const std::string WRONG_GET =
    "GET /metrics HTTP/1.1\r\nHost: lumo\r\nAuthorization: Basic cHJvbWV0aGV1czp3cm9uZw==\r\n\r\n";
constexpr int WRONG_PASSWORD_CLIENTS = 40;
// bcrypt's usual cost: tens of milliseconds a check.
constexpr int BCRYPT_COST = 10;
constexpr auto FIRST_CHECK_BOUND = 10s;
const std::string STARTED = "GET /metrics HTTP/1.1\r\nHost: lumo\r\n"; // the header block never ends

long RssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

using Clients = std::vector<std::unique_ptr<Client>>;

struct HostileRow
{
    const char* name;
    // Makes the hostile clients (kept in `clients` until the scrape) and checks what they get.
    std::function<void(uint16_t port, Clients& clients)> act;
    // What the clients got once the scrape was answered.
    std::function<void(Clients& clients)> afterScrape = [](Clients&) {};
    bool withUser = false; // the server asks for prometheus:s3cret
};

} // namespace

TEST(MetricsServer, AScrapeIsAnsweredWithinASecondBesideHostileClientsAndEachConnectionIsBounded)
{
    const std::vector<HostileRow> rows{
        {"200 idle connections: the oldest closed for the newcomers, the scrape among those left open",
         [](uint16_t port, Clients& clients) {
             for (int i = 0; i < HOSTILE_CLIENTS; ++i) {
                 clients.push_back(std::make_unique<Client>(port));
             }
         },
         [](Clients& clients) {
             // Accepted in order, each closing the oldest: the scrape and the last cap - 1 stay.
             const size_t kept = HOSTILE_CLIENTS - (quillMetrics::HttpLimits().connections - 1);
             EXPECT_TRUE(clients[kept - 1]->ClosedWithin(SCRAPE_BOUND));
             EXPECT_FALSE(clients[kept]->ClosedWithin(0s));
         }},
        {"200 slowloris clients, a header line each",
         [](uint16_t port, Clients& clients) {
             for (int i = 0; i < HOSTILE_CLIENTS; ++i) {
                 clients.push_back(std::make_unique<Client>(port));
                 clients.back()->Send(STARTED + "X-Slow: " + std::to_string(i) + "\r\n");
             }
         }},
        {"5,000,000 header lines: 431, closed, and the server's memory unmoved",
         [](uint16_t port, Clients&) {
             std::string lines;
             for (int i = 0; i < 10000; ++i) {
                 lines += "X-" + std::to_string(i % 10) + ": y\r\n";
             }
             const long before = RssKb();
             Client client(port);
             bool sending = client.Send(STARTED);
             for (long sent = 0; sending && sent < HUGE_HEADER_LINES; sent += 10000) {
                 sending = client.Send(lines);
             }
             client.Send("\r\n");
             const auto answers = client.Answers({"GET"}, SCRAPE_BOUND);
             ASSERT_EQ(answers.size(), 1u);
             EXPECT_EQ(answers[0].status, 431) << answers[0].head;
             EXPECT_TRUE(client.ClosedWithin(SCRAPE_BOUND));
             EXPECT_LT(RssKb() - before, RSS_GROWTH_BOUND_KB);
         }},
        {"two pipelined GETs: each answered, in order",
         [](uint16_t port, Clients&) {
             Client client(port);
             client.Send(GET + "GET /other HTTP/1.1\r\nHost: lumo\r\n\r\n");
             const auto answers = client.Answers({"GET", "GET"}, SCRAPE_BOUND);
             ASSERT_EQ(answers.size(), 2u);
             EXPECT_EQ(answers[0].status, 200);
             EXPECT_EQ(answers[1].status, 404);
         }},
        {"half a request, a 2 s pause: still open, then answered",
         [](uint16_t port, Clients&) {
             Client client(port);
             client.Send(STARTED);
             EXPECT_FALSE(client.ClosedWithin(2s));
             client.Send("\r\n");
             const auto answers = client.Answers({"GET"}, SCRAPE_BOUND);
             ASSERT_EQ(answers.size(), 1u);
             EXPECT_EQ(answers[0].status, 200);
         }},
        {"a request unfinished after the request time: closed",
         [](uint16_t port, Clients&) {
             Client client(port);
             client.Send(STARTED);
             const auto start = Clock::now();
             EXPECT_TRUE(client.ClosedWithin(quillMetrics::HttpLimits().request + SCRAPE_BOUND));
             EXPECT_GE(Clock::now() - start, quillMetrics::HttpLimits().request - SCRAPE_BOUND);
         }},
        {"with a user: 40 clients with a wrong password, their checks queued behind each other",
         [](uint16_t port, Clients& clients) {
             Client first(port); // Prometheus's first scrape: its password checked, then remembered
             first.Send(AUTHORIZED_GET);
             const auto answers = first.Answers({"GET"}, FIRST_CHECK_BOUND);
             ASSERT_EQ(answers.size(), 1u);
             EXPECT_EQ(answers[0].status, 200);
             for (int i = 0; i < WRONG_PASSWORD_CLIENTS; ++i) {
                 clients.push_back(std::make_unique<Client>(port));
                 clients.back()->Send(WRONG_GET);
             }
             const auto refused = clients.front()->Answers({"GET"}, FIRST_CHECK_BOUND);
             ASSERT_EQ(refused.size(), 1u);
             EXPECT_EQ(refused[0].status, 401);
             EXPECT_THAT(refused[0].head, HasSubstr("\r\nWWW-Authenticate: Basic realm=\"lumoQuillmon\"\r\n"));
         },
         [](Clients&) {}, true},
        {"HEAD, then GET: the GET's body counts no scrape",
         [](uint16_t port, Clients&) {
             Client client(port);
             client.Send("HEAD /metrics HTTP/1.1\r\nHost: lumo\r\n\r\n" + GET);
             const auto answers = client.Answers({"HEAD", "GET"}, SCRAPE_BOUND);
             ASSERT_EQ(answers.size(), 2u);
             EXPECT_EQ(answers[0].body, "");
             EXPECT_THAT(answers[1].body, HasSubstr("\nexposer_scrapes_total 0\n"));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lumo::test::LogCapture logs;
        auto logger = log4cplus::Logger::getInstance("lumo");
        quillMetrics::WebConfig web;
        if (row.withUser) {
            crypt_data data{};
            web.users["prometheus"] = crypt_r("s3cret", crypt_gensalt("$2b$", BCRYPT_COST, nullptr, 0), &data);
        }
        quillMetrics::MetricsServer server({"127.0.0.1", false, 0}, logger, web);
        const uint16_t port = server.Port();
        EXPECT_EQ(logs.Count("metrics at http://127.0.0.1:" + std::to_string(port) + "/metrics"), 1u);
        Clients clients;
        row.act(port, clients);

        Client scrape(port);
        const auto start = Clock::now();
        scrape.Send(AUTHORIZED_GET);
        const auto answers = scrape.Answers({"GET"}, SCRAPE_BOUND);
        ASSERT_EQ(answers.size(), 1u) << "no answer within " << SCRAPE_BOUND.count() << " s";
        EXPECT_EQ(answers[0].status, 200);
        EXPECT_THAT(answers[0].body, HasSubstr("lumo_quillmon_build_info{"));
        EXPECT_LT(Clock::now() - start, SCRAPE_BOUND);
        row.afterScrape(clients);
    }
}
