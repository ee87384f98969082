// The admin session and every catalogue request against a scripted admin server over the
// plain-socket link: each request as it goes on the wire (realm_handle first, the request's fields
// in order, adm_req_type last), the results read from the reply, server statuses passed through,
// and the failures of the transaction.
#include <fstream>
#include <iterator>

#include "tests/hostenroll/admin/admin_fixture.h"

namespace {

using namespace admintest;
using Strings = std::vector<std::string>;

// Left without its last bracket on purpose: a test appends the reply's fields and then ")" to
// close the object.
constexpr const char* kOk = "(TOLV_ADM_SRV:(adm_ret_status:0)";

// Builds the expected wire text of a request in the session with handle 4711. With no fields and
// number 14 it gives "(TOLV_ADM_SRV:(realm_handle:4711)(adm_req_type:14))".
std::string request(const std::string& fields, int number) {
    return "(TOLV_ADM_SRV:(realm_handle:4711)" + fields + "(adm_req_type:" +
           std::to_string(number) + "))";
}

// Fixture with one scripted server per test and at most one session. The session is not opened in
// SetUp, because some tests check the opening itself or need a setting made before it.
class Session : public AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        server_ = std::make_unique<ScriptedAdmin>("127.0.0.13", port_);
    }
    // Closes the session while the server is still there to answer. A test that closes it itself
    // must set session_ to nullptr, or it would be closed a second time here.
    void TearDown() override {
        if (session_) {
            EXPECT_EQ(AdmCloseRealm(session_), 0);
        }
        server_.reset();
        AdminTest::TearDown();
    }
    // A failed ASSERT leaves only this helper, not the calling test, which would go on with a null
    // session.
    void open() { ASSERT_EQ(AdmOpenRealm(&session_), 0); }
    // The requests after the opening one.
    Strings asked() {
        // Needs at least one recorded request, since it steps over the first.
        Strings all = server_->requests();
        return Strings(all.begin() + 1, all.end());
    }
    std::string last() { return server_->requests().back(); }

    std::unique_ptr<ScriptedAdmin> server_;
    ExternalObject* session_ = nullptr;
};

TEST_F(Session, OpeningSendsTheClientNameAndKeepsTheRealmHandle) {
    open();
    const std::string first = server_->requests().at(0);
    // A search backwards from position 0 can match only at the start, so this is a prefix check.
    // The client name itself is not compared, only the text on both sides of it.
    EXPECT_EQ(first.rfind("(TOLV_ADM_SRV:(client_name:\"", 0), 0u) << first;
    EXPECT_NE(first.find("\")(adm_req_type:1))"), std::string::npos) << first;
    int32_t handle = 0, socket = 0, context = 0, general = 0;
    EXPECT_EQ(EodGetInt(session_, "realm_handle", &handle), 0);
    EXPECT_EQ(handle, 4711);
    EXPECT_EQ(EodGetInt(session_, "socket", &socket), 0);
    // The session object keeps the link's contexts as plain ints. The context number is the key
    // that AdmFindLink takes, which is used below to see whether the link is gone.
    EXPECT_EQ(EodGetInt(session_, "ssl_context", &context), 0);
    EXPECT_EQ(EodGetInt(session_, "ssl_gen_context", &general), 0);
    EXPECT_GE(socket, 0);
    AdmCloseRealm(session_);
    session_ = nullptr;
    EXPECT_EQ(server_->requests().back(), request("", 2));
    // Closing must also drop the link from the table; a context left there would still find it.
    EXPECT_EQ(AdmFindLink(context), nullptr);
}

TEST_F(Session, VersionedOpeningAcceptsTheOldClientStatus) {
    // A status other than 0 that nevertheless opens the session: the caller gets the status and a
    // usable object with the server's handle 99. The 21011 further down is an ordinary refusal and
    // leaves the pointer null.
    server_->replies[49] = "(TOLV_ADM_SRV:(adm_ret_status:21052)(realm_handle:99))";
    ASSERT_EQ(AdmOpenRealmVersioned(&session_, 7, 1, 2, 3), kAdmOldClientAccepted);
    ASSERT_NE(session_, nullptr);
    const std::string first = server_->requests().at(0);
    EXPECT_NE(first.find("\")(major_version:7)(minor_version:1)(patch_version_head:2)"
                         "(patch_version_reg:3)(adm_req_type:49))"),
              std::string::npos)
        << first;
    int32_t handle = 0;
    EodGetInt(session_, "realm_handle", &handle);
    EXPECT_EQ(handle, 99);
    AdmCloseRealm(session_);
    session_ = nullptr;

    ExternalObject* other = nullptr;
    server_->replies[49] = "(TOLV_ADM_SRV:(adm_ret_status:21011))";
    EXPECT_EQ(AdmOpenRealmVersioned(&other, 7, 1, 2, 3), 21011);
    EXPECT_EQ(other, nullptr);
}

TEST_F(Session, IntAndTextQueries) {
    open();
    // Each row pairs a request number with the reply's field, the call and the value expected. The
    // calls capture session_ by reference, so the session has to be open before they run.
    const struct {
        int number;
        const char* reply;
        std::function<int(int32_t*)> call;
        int32_t value;
    } ints[] = {
        {7, "(current_uct_fld:1700000000)", [&](int32_t* v) { return AdmGetCurrentUct(session_, v); }, 1700000000},
        {14, "(qvconf_version_fld:10)", [&](int32_t* v) { return AdmGetQvconfVersion(session_, v); }, 10},
        {15, "(client_time_out_fld:5)", [&](int32_t* v) { return AdmGetClientTimeOut(session_, v); }, 5},
        {16, "(client_num_retries_fld:3)", [&](int32_t* v) { return AdmGetClientNumRetries(session_, v); }, 3},
        {19, "(auth_udp_port_fld:5600)", [&](int32_t* v) { return AdmGetAuthUdpPort(session_, v); }, 5600},
        {21, "(lookup_by_name_fld:1)", [&](int32_t* v) { return AdmGetLookupByName(session_, v); }, 1},
        {44, "(auth_proto_fld:2)", [&](int32_t* v) { return AdmGetAuthProto(session_, v); }, 2},
        {45, "(net_proto_fld:-4)", [&](int32_t* v) { return AdmGetNetProto(session_, v); }, -4},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.number);
        server_->replies[c.number] = std::string(kOk) + c.reply + ")";
        int32_t value = 0;
        EXPECT_EQ(c.call(&value), 0);
        EXPECT_EQ(value, c.value);
        // These queries have no fields of their own: only the handle and the number go out.
        EXPECT_EQ(last(), request("", c.number));
    }
    // A flag must be 0 or 1; an int must be an int.
    server_->replies[21] = std::string(kOk) + "(lookup_by_name_fld:2))";
    // The value 2 is a valid int but no flag, and the quoted 5 is text. Both give the same error,
    // so the caller cannot tell a bad range from a bad type.
    int32_t flag = 0;
    EXPECT_EQ(AdmGetLookupByName(session_, &flag), kEodWrongType);
    server_->replies[15] = std::string(kOk) + "(client_time_out_fld:\"5\"))";
    EXPECT_EQ(AdmGetClientTimeOut(session_, &flag), kEodWrongType);

    server_->replies[20] = std::string(kOk) + "(auth_udp_service_fld:\"qvacm\"))";
    char text[32];
    // The length goes in as the buffer's capacity and comes back as the size used, terminator
    // included: "qvacm" gives 5 + 1 = 6.
    size_t length = sizeof text;
    EXPECT_EQ(AdmGetAuthUdpService(session_, text, &length), 0);
    EXPECT_STREQ(text, "qvacm");
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(last(), request("", 20));

    server_->replies[17] = std::string(kOk) + "(auth_server_name_fld:\"auth2.example.com\"))";
    // The capacity is set again because the call before left 6 in it, too little for the 17
    // characters and terminator of this name.
    length = sizeof text;
    EXPECT_EQ(AdmGetAuthServerName(session_, 2, text, &length), 0);
    EXPECT_STREQ(text, "auth2.example.com");
    EXPECT_EQ(last(), request("(auth_server_number_fld:2)", 17));

    server_->replies[18] = std::string(kOk) + "(auth_server_ip_addr_fld:|CgAABw==))";
    // An address comes back as raw bytes, so the length is 4 with no terminator counted.
    uint8_t address[8];
    length = sizeof address;
    EXPECT_EQ(AdmGetAuthServerAddress(session_, 3, address, &length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::vector<uint8_t>(address, address + 4), (std::vector<uint8_t>{10, 0, 0, 7}));
    EXPECT_EQ(last(), request("(auth_server_number_fld:3)", 18));
}

TEST_F(Session, StatusesPassThroughAndAMissingStatusIsAnError) {
    open();
    server_->replies[16] = "(TOLV_ADM_SRV:(adm_ret_status:21046)(client_num_retries_fld:9))";
    // The -1 shows whether the output was touched. The reply does carry a value of 9, but with a
    // failing or absent status it must not reach the caller.
    int32_t value = -1;
    EXPECT_EQ(AdmGetClientNumRetries(session_, &value), 21046);
    EXPECT_EQ(value, -1);
    server_->replies[16] = "(TOLV_ADM_SRV:(client_num_retries_fld:9))";
    EXPECT_EQ(AdmGetClientNumRetries(session_, &value), kEodNotFound);
    EXPECT_EQ(value, -1);
}

TEST_F(Session, AgentHostRequestsCarryTheirFieldsInOrder) {
    open();
    // Lengths, not terminators, bound the texts: 18 covers "agent7.example.com" and leaves the
    // trailing XX off the wire.
    EXPECT_EQ(AdmAddAgentHost(session_, "agent7.example.comXX", 18, "10.20.30.40", 11, 1, 0), 0);
    EXPECT_EQ(last(), request("(client_name_fld:\"agent7.example.com\")(client_address_fld:"
                              "\"10.20.30.40\")(open_to_all_fld:1)(cli_encrypt_type_fld:0)",
                              46));
    server_->replies[47] = "(TOLV_ADM_SRV:(adm_ret_status:21020))";
    // The call takes no length for the authenticator, so the caller must supply all 16 bytes; they
    // travel as one base64 field.
    const uint8_t authenticator[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(AdmUpdateAgentHost(session_, 1700000000, authenticator, "agent7", 6, "10.20.30.40",
                                 11),
              21020);
    EXPECT_EQ(last(), request("(current_time_fld:1700000000)(cli_authenticator_fld:|"
                              "MDEyMzQ1Njc4OWFiY2RlZg==)(client_name_fld:\"agent7\")"
                              "(client_address_fld:\"10.20.30.40\")",
                              47));
}

TEST_F(Session, StatusOnlyRequests) {
    open();
    server_->replies[41] = "(TOLV_ADM_SRV:(adm_ret_status:5))";
    EXPECT_EQ(AdmRequest41(session_), 5);
    EXPECT_EQ(last(), request("", 41));
    // Requests 51 and 510 have no scripted reply here; the server then answers with status 0,
    // which is why both calls succeed.
    EXPECT_EQ(AdmCheckUserResponse(session_, "jdoe", "123456"), 0);
    EXPECT_EQ(last(), request("(user_login_fld:\"jdoe\")(auth_response_fld:\"123456\")", 51));
    EXPECT_EQ(AdmSetDirectoryBind(session_, 1, "dc.example.com", 636, "cn=bind", "pw", 0), 0);
    EXPECT_EQ(last(), request("(bind_ad_fld:1)(bind_host_fld:\"dc.example.com\")(bind_port_fld:636)"
                              "(bind_user_fld:\"cn=bind\")(bind_pwd_fld:\"pw\")(bind_ssl_fld:0)",
                              510));
}

TEST_F(Session, ServerCredentialsAndRadiusCer) {
    open();
    server_->replies[48] = std::string(kOk) +
                           "(server_key_fld:|S0VZ)(server_cert_fld:|Q0VSVA==)(root_cert_fld:|"
                           "Uk9PVA==)(radius_cert_fld:|UkFESVVT))";
    // Key, server certificate and root come back in the caller's buffers, each with its own in-out
    // length. The fourth item, the RADIUS certificate, has no parameter and is written to
    // radius.cer in the system folder.
    uint8_t key[8], cert[8], root[8];
    size_t key_length = sizeof key, cert_length = sizeof cert, root_length = sizeof root;
    ASSERT_EQ(AdmGetServerCredentials(session_, key, &key_length, cert, &cert_length, root,
                                      &root_length),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), key_length), "KEY");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cert), cert_length), "CERT");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(root), root_length), "ROOT");
    std::ifstream radius(system_file("radius.cer"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(radius), {}), "RADIUS");
    EXPECT_EQ(last(), request("", 48));

    // Each row leaves out one of the four fields, and the status must name that one, so a caller
    // can tell which is missing.
    const struct {
        const char* fields;
        int status;
    } missing[] = {
        {"(server_cert_fld:|Q0VSVA==)(root_cert_fld:|Uk9PVA==)(radius_cert_fld:|UkFESVVT)", kAdmNoServerKey},
        {"(server_key_fld:|S0VZ)(root_cert_fld:|Uk9PVA==)(radius_cert_fld:|UkFESVVT)", kAdmNoServerCert},
        {"(server_key_fld:|S0VZ)(server_cert_fld:|Q0VSVA==)(radius_cert_fld:|UkFESVVT)", kAdmNoRootCert},
        {"(server_key_fld:|S0VZ)(server_cert_fld:|Q0VSVA==)(root_cert_fld:|Uk9PVA==)", kAdmNoRadiusCert},
    };
    for (const auto& c : missing) {
        server_->replies[48] = std::string(kOk) + c.fields + ")";
        // The successful call shrank the lengths to 3, 4 and 4, so every case starts again from
        // the full 8 bytes.
        key_length = cert_length = root_length = 8;
        EXPECT_EQ(AdmGetServerCredentials(session_, key, &key_length, cert, &cert_length, root,
                                          &root_length),
                  c.status)
            << c.fields;
    }
}

TEST_F(Session, FailoverListAsReceived) {
    open();
    // The bytes are copied unswapped from a list already in network order, as a real list is
    // expected on the wire.
    server_->answer = [](int number, ExternalObject*) -> ExternalObject* {
        if (number != 50) return nullptr;
        FailoverList list{};
        AdmAddFailoverEntry("alpha", "10.0.0.1", "10.0.0.2", "", "", 1, &list);
        uint8_t bytes[kFailoverListSize];
        AdmFailoverToBytes(&list, bytes, false);
        ExternalObject* reply = nullptr;
        EodCreate(&reply, "TOLV_ADM_SRV");
        EodAddInt(reply, "adm_ret_status", 0);
        EodAddBytes(reply, "failover_fld", bytes, sizeof bytes);
        return reply;
    };
    FailoverList list{};
    ASSERT_EQ(AdmGetFailoverList(session_, &list), 0);
    // The received list stays in network order, unlike one read by AdmReadFailoverFile, whose
    // counts are in host order. Code that uses both must not mix them: a count of 1 here is
    // htonl(1).
    EXPECT_EQ(list.count, htonl(1));
    EXPECT_EQ(list.current, htonl(0));
    EXPECT_EQ(list.entries[0].alias_count, htonl(1));
    EXPECT_STREQ(list.entries[0].name, "alpha");
    EXPECT_EQ(last(), request("", 50));

    server_->answer = nullptr;
    // With the handler gone the server sends a bare success. A missing field and one of the wrong
    // size, 3 bytes instead of kFailoverListSize, give the same status.
    EXPECT_EQ(AdmGetFailoverList(session_, &list), kAdmNoFailoverField);
    server_->replies[50] = std::string(kOk) + "(failover_fld:|S0VZ))";  // 3 bytes
    EXPECT_EQ(AdmGetFailoverList(session_, &list), kAdmNoFailoverField);
}

TEST_F(Session, LogToServerGoesWithoutHandleOrEmptyTextsAndAwaitsNoReply) {
    open();
    // Null and empty texts are both left out of the request, so the server sees only the five
    // values that say something.
    EXPECT_EQ(AdmLogToServer(session_, 12, "jdoe", "", "000123", nullptr, "", "agent7", "", "bad"),
              0);
    int32_t value = 0;
    // If the client waited for an answer to the log request, or the server sent one, request and
    // reply would get out of step and this query would not read its own 10.
    server_->replies[14] = std::string(kOk) + "(qvconf_version_fld:10))";
    EXPECT_EQ(AdmGetQvconfVersion(session_, &value), 0);  // the next reply is its own
    // The log request is spelled out because request() would put in a realm_handle, which this one
    // does not carry.
    EXPECT_EQ(asked(), (Strings{"(TOLV_ADM_SRV:(msg_sl_fld:12)(login_sl_fld:\"jdoe\")(token_sl_fld:"
                                "\"000123\")(ahost_sl_fld:\"agent7\")(err_sl_fld:\"bad\")"
                                "(adm_req_type:500))",
                                request("", 14)}));
}

TEST_F(Session, TokenAndNameServiceRequests) {
    open();
    server_->replies[52] = std::string(kOk) + "(token_ssgp:\"000123456789XYZ\"))";
    // The size of 32 passed below is in bits, so the call reads 4 bytes from here.
    const uint8_t seed[4] = {'s', 'e', 'e', 'd'};
    char serial[32];
    size_t serial_length = sizeof serial;
    // The null token goes out as an empty field, not left out as in a log request. The server's
    // 15-character serial is cut to 12 plus terminator, although the caller's buffer has room for
    // 32.
    EXPECT_EQ(AdmSendTokenSeed(session_, "jdoe", nullptr, 1, 32, seed, serial, &serial_length), 0);
    EXPECT_STREQ(serial, "000123456789");  // a 13-byte buffer
    EXPECT_EQ(last(), request("(user_login_fld:\"jdoe\")(token_ssgp:\"\")(type_ssgp:1)(size_ssgp:32)"
                              "(seed_ssgp:|c2VlZA==)",
                              52));

    server_->replies[53] = std::string(kOk) + "(hash_ssgp:|YWJj))";
    // The two sizes differ in unit: 2 is the number of hash bytes sent, 16 the number of bits
    // wanted back. The server's reply holds 3 bytes, of which 2 are taken.
    const uint8_t hash[2] = {'h', 'h'};
    uint8_t out[8];
    size_t out_length = sizeof out;
    EXPECT_EQ(AdmSendTokenHash(session_, "000123", 16, 2, hash, out, &out_length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "ab");  // 16 bits: 2 bytes
    EXPECT_EQ(last(), request("(token_ssgp:\"000123\")(size_ssgp:16)(hlen_ssgp:2)(hash_ssgp:|aGg=)",
                              53));

    server_->replies[451] = std::string(kOk) + "(ns_data:|TlNEQVRB))";
    uint8_t data[kAdmNameServiceSize];
    size_t data_length = sizeof data;
    EXPECT_EQ(AdmQueryNameService(session_, 1, 65000, "host", "1.2.3.4", data, &data_length), 0);
    EXPECT_EQ(data_length, 6u);
    EXPECT_EQ(last(), request("(rrpr_fld:1)(rrpo_fld:65000)(rrnm_fld:\"host\")(rrip_fld:\"1.2.3.4\")",
                              451));
}

TEST_F(Session, CollectHandsOverTheDataAndTheNewState) {
    open();
    // The state goes in and comes out. With a size of 0 there is no data and no new state, so 5
    // stays for the next call.
    int32_t state = 5, size = -1;
    uint8_t* data = nullptr;
    server_->replies[450] = std::string(kOk) + "(col_size_fld:0))";
    EXPECT_EQ(AdmCollect(session_, 2, &state, &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(state, 5);
    EXPECT_EQ(last(), request("(col_type_fld:2)(col_st_fld:5)", 450));

    server_->replies[450] = std::string(kOk) + "(col_size_fld:3)(col_data_fld:|YWJj)(col_st_fld:6))";
    ASSERT_EQ(AdmCollect(session_, 2, &state, &data, &size), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "abc");
    EXPECT_EQ(size, 3);
    EXPECT_EQ(state, 6);
    // The call allocates the data and the caller owns it; it must be released with free, not
    // delete.
    std::free(data);

    // A size that the data does not have is refused.
    server_->replies[450] = std::string(kOk) + "(col_size_fld:100000)(col_data_fld:|YWJj)(col_st_fld:7))";
    EXPECT_EQ(AdmCollect(session_, 2, &state, &data, &size), kEodBadValue);
    // On entry data still held the pointer freed above, so null here shows that the call clears it
    // even when it fails. The state stays 6, not the reply's 7, so the caller can ask again from
    // the same place.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(state, 6);
}

TEST_F(Session, ErrorTextFromTheServerOrTheFallback) {
    open();
    // Number 17 also serves AdmGetAuthServerName; the field sent with it tells the two apart. This
    // reply has no adm_ret_status, yet its text is accepted, unlike in the other queries.
    server_->replies[17] = "(TOLV_ADM_SRV:(adm_err_string:\"Host not found\"))";
    char text[100];
    size_t length = sizeof text;
    EXPECT_EQ(AdmGetErrorText(session_, 21020, text, &length), 0);
    EXPECT_STREQ(text, "Host not found");
    EXPECT_EQ(last(), request("(realm_err_status_fld:21020)", 17));

    server_->replies[17] = "(TOLV_ADM_SRV:(adm_ret_status:1))";
    length = sizeof text;
    EXPECT_EQ(AdmGetErrorText(session_, 21020, text, &length), kEodNotFound);
    // The fallback names the error that was asked about, not the status 1 of this reply. The
    // buffer is filled even though the call returns an error, so a caller can show it either way.
    EXPECT_STREQ(text, "Admin agent API failed with error 21020");
}

TEST_F(Session, AdminLoginTranslatesTheCodedChallenge) {
    open();
    // The challenge is a code with an argument: "06 8" becomes the new PIN prompt with 8 put in as
    // the number of digits.
    server_->replies[39] = std::string(kOk) +
                           "(auth_no_echo_fld:1)(auth_max_resp_fld:16)(auth_timeout_fld:60)"
                           "(auth_challenge_fld:\"06 8\"))";
    char prompt[256];
    size_t length = sizeof prompt;
    int32_t no_echo = 0, max_response = 0, timeout = 0, done = -1;
    EXPECT_EQ(AdmAdminLogin(session_, "admin", prompt, &length, &no_echo, &max_response, &timeout), 0);
    EXPECT_STREQ(prompt, "Enter a new PIN of 8 digits:");
    EXPECT_EQ(no_echo, 1);
    EXPECT_EQ(max_response, 16);
    EXPECT_EQ(timeout, 60);
    EXPECT_EQ(last(), request("(admin_login_fld:\"admin\")", 39));

    // Raw prompts: the challenge as received.
    AdmSetRawPrompts(1);
    length = sizeof prompt;
    EXPECT_EQ(AdmAdminLogin(session_, "admin", prompt, &length, &no_echo, &max_response, &timeout), 0);
    EXPECT_STREQ(prompt, "06 8");
    // The switch takes no session and so holds for later calls too. Without turning it off, the
    // coded challenge below would come back as "17" and not as its text.
    AdmSetRawPrompts(0);

    // A failing status still brings its translated text; no prompt details are read.
    server_->replies[40] = "(TOLV_ADM_SRV:(adm_ret_status:21011)(auth_done_fld:1)"
                           "(auth_challenge_fld:\"17\"))";
    length = sizeof prompt;
    EXPECT_EQ(AdmAdminRespond(session_, "123456", prompt, &length, &done, &no_echo, &max_response,
                              &timeout),
              21011);
    EXPECT_STREQ(prompt, "Access denied.\n");
    EXPECT_EQ(done, 1);
    // The caller passes only the response; the call adds the method and change-trusted fields with
    // fixed values.
    EXPECT_EQ(last(), request("(auth_response_fld:\"123456\")(auth_method_fld:0)"
                              "(auth_change_trusted_fld:1)",
                              40));

    // Plain text instead of a code cannot be translated. The caller gets an error and a fixed
    // message, never the server's own wording, and the length is set to fit that message.
    server_->replies[39] = std::string(kOk) +
                           "(auth_no_echo_fld:0)(auth_max_resp_fld:16)(auth_timeout_fld:60)"
                           "(auth_challenge_fld:\"Enter PASSCODE\"))";
    length = sizeof prompt;
    EXPECT_EQ(AdmAdminLogin(session_, "admin", prompt, &length, &no_echo, &max_response, &timeout),
              kAdmPromptNotTranslated);
    EXPECT_STREQ(prompt, "Cannot convert prompt returned by server");
    EXPECT_EQ(length, std::strlen(prompt) + 1);
}

TEST_F(Session, ObjectTransactionReplacesTheField) {
    open();
    // Both fields differ from the local object, but only the one named in the call, "name", may be
    // taken over: flags must stay 1, not become 3.
    server_->replies[60] = "(TOLV_ADM_SRV:(adm_ret_status:0)(user_rec:(name:\"new\")(flags:3)))";
    ExternalObject *request = nullptr, *object = nullptr;
    EodCreate(&request, "TOLV_ADM_SRV");
    EodAddInt(request, "realm_handle", 4711);
    EodCreate(&object, "user_rec");
    EodAddString(object, "name", "old");
    EodAddInt(object, "flags", 1);
    EXPECT_EQ(AdmTransactObject(session_, 60, request, object, "user_rec", "name"), 0);
    // The replaced field ends up last, so the old one is removed and the new one appended; the
    // order of fields in the object changes.
    EXPECT_EQ(text_of(object), "(user_rec:(flags:1)(name:\"new\"))");
    // The local variable request hides the helper of that name, so the text is written out in
    // full.
    EXPECT_EQ(last(), "(TOLV_ADM_SRV:(realm_handle:4711)(user_rec:(name:\"old\")(flags:1))"
                      "(adm_req_type:60))");
    EodFree(object);
}

TEST_F(Session, NotASessionOrNoHandle) {
    // The session is recognised by its object name: "something" is refused before a handle is
    // looked for, while "realm_sess" passes that check and fails on the absent handle. session_
    // stays null, so TearDown has nothing to close.
    ExternalObject* other = nullptr;
    EodCreate(&other, "something");
    int32_t value = 0;
    EXPECT_EQ(AdmGetQvconfVersion(other, &value), kAdmNotASession);
    EXPECT_EQ(AdmCloseRealm(other), kAdmNotASession);
    EodFree(other);
    ExternalObject* bare = nullptr;
    EodCreate(&bare, "realm_sess");
    EXPECT_EQ(AdmGetQvconfVersion(bare, &value), kAdmNoRealmHandle);
    EodAddInt(bare, "realm_handle", 1);
    ExternalObject* request = nullptr;
    ExternalObject* reply = nullptr;
    EodCreate(&request, "TOLV_ADM_SRV");
    // The object now has a handle but no socket or contexts, and the same status covers that. The
    // request is still the caller's after this refusal and is freed below.
    EXPECT_EQ(AdmTransact(bare, 7, request, &reply), kAdmNoRealmHandle);
    EodFree(request);
    EodFree(bare);
}

TEST_F(Session, SilentServerEndsTheWaitAndTheConnection) {
    // Shortened before the session opens, so the test does not sit through the usual wait.
    AdmSetReplyTimeout(1);
    open();
    server_->replies[14] = "";  // no answer
    int32_t value = 0;
    EXPECT_EQ(AdmGetQvconfVersion(session_, &value), kAdmReceiveFailed);
    // The connection is shut: the next request fails at once instead of reading the late reply.
    EXPECT_EQ(AdmGetQvconfVersion(session_, &value), kAdmSendFailed);
    // Closing reports success on a connection that is already shut, so a caller can close after
    // any failure without handling a second error.
    EXPECT_EQ(AdmCloseRealm(session_), 0);
    session_ = nullptr;
}

TEST_F(Session, CloseSucceedsWhenTheServerHasGone) {
    open();
    // This reply makes the scripted server hang up instead of answering, so the query fails in
    // receiving and the close finds no peer.
    server_->replies[14] = "close";
    int32_t value = 0;
    EXPECT_EQ(AdmGetQvconfVersion(session_, &value), kAdmReceiveFailed);
    EXPECT_EQ(AdmCloseRealm(session_), 0);
    session_ = nullptr;
}

}  // namespace
