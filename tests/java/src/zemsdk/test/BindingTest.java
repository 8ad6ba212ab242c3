package zemsdk.test;

import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;

import zemsdk.TAG_SETTINGS_COMMUNICATION;
import zemsdk.TAG_SETTINGS_COMM_TIMEOUTS;
import zemsdk.ZEM_API;

/**
 * Drives the SDK through every native of ZEM_API, on instance 0 and on a second instance, on the
 * mock link and against the terminal simulator over TCP. Run under -Xcheck:jni: any JNI misuse is
 * reported by the machine. Prints one line per case and "N passed, M failed"; exits with 1 when a
 * case failed.
 *
 * Arguments: the path of the terminal simulator helper.
 */
public final class BindingTest {
    // Result codes.
    static final int SUCCESS = 0;
    static final int ERROR = -1;
    static final int UNSUPPORTED = -3;
    static final int NOT_INITIALIZED = -50;
    static final int PARAMETER = -152;
    static final int JVM = -250;

    // Message and parameter ids.
    static final int M00_OFFLINE = 0;
    static final int M07_UNIT_DATA = 7;
    static final int MOCK_ETALON_REQ_RES = 140;
    static final int M05_23_ASYNC_STATUS_CARD_READ = 102;
    static final int P00_RES_REASON_CODE = 1;
    static final int P07_RES_DEVICE = 15;
    static final int P07_RES_UNIT_SERIAL_NUMBER = 16;
    static final int P23_RES_TRACK2 = 171;
    static final int MOCK_EXPECTED_REQUEST = 758;
    static final int MOCK_EXPECTED_RESPONSE = 759;
    static final int RAW_PINPAD_RESPONSE_DATA = 761;

    static final int ATTR_HOST_NAME = 15;
    static final int LOG_ERROR = 0;
    static final int LOG_OUTPUT_INSTANCE_ON = 6;
    static final int LOG_OUTPUT_INSTANCE_OFF = 7;

    static final String FS = "\u001c";

    static final Recorder recorder = new Recorder();
    static String simulatorHelper;

    interface Body {
        void run() throws Exception;
    }

    static final class Case {
        final String name;
        final Body body;

        Case(String name, Body body) {
            this.name = name;
            this.body = body;
        }
    }

    public static void main(String[] args) throws Exception {
        simulatorHelper = args.length > 0 ? args[0] : null;
        ZEM_API.setHandler(recorder);
        List<Case> cases = List.of(
            // Must run first: no attribute has been read in this process yet.
            new Case("attribute text is null before any read", BindingTest::attributeTextBeforeAnyRead),
            new Case("version", BindingTest::version),
            new Case("instances", BindingTest::instances),
            new Case("parameters on instance 0 and on a second instance", () -> onBothInstances(BindingTest::parameters)),
            new Case("unknown ids", BindingTest::unknownIds),
            new Case("attributes", BindingTest::attributes),
            new Case("tags on instance 0 and on a second instance", () -> onBothInstances(BindingTest::tags)),
            new Case("shutting an instance down drops its cached results", BindingTest::shutdownDropsCaches),
            new Case("time-outs on instance 0 and on a second instance", () -> onBothInstances(BindingTest::timeouts)),
            new Case("time-out object errors", BindingTest::timeoutErrors),
            new Case("connection record errors", BindingTest::connectionRecordErrors),
            new Case("mock exchange on instance 0 and on a second instance", () -> onBothInstances(BindingTest::mockExchange)),
            new Case("connected and disconnected notifications", () -> onBothInstances(BindingTest::notifications)),
            new Case("custom messages", () -> onBothInstances(BindingTest::customMessages)),
            new Case("a callback that throws", BindingTest::callbackThatThrows),
            new Case("log lines", BindingTest::logLines),
            new Case("a log line with bytes that are not UTF-8", BindingTest::logLineWithRawBytes),
            new Case("battery threshold registration", BindingTest::batteryRegistration),
            new Case("two threads reading one parameter", BindingTest::concurrentReads),
            new Case("a value that grows between its length and its read", BindingTest::valueGrowsWhileRead),
            new Case("tags read while their instance shuts down", BindingTest::tagsReadDuringShutdown),
            new Case("shutting down from inside a callback", BindingTest::shutdownInsideCallbacks),
            new Case("terminal simulator over TCP", BindingTest::terminalOverTcp),
            new Case("a terminal that drops or stalls mid-exchange", BindingTest::terminalDropsAndStalls),
            // Must run last.
            new Case("every SDK thread has left the machine after shutdown", BindingTest::threadsDetached));

        int passed = 0;
        int failed = 0;
        for (Case c : cases) {
            recorder.clear();
            ZEM_API.ZEM_SDK_SetLogCallBack(0);
            ZEM_API.ZEM_SDK_Shutdown();
            try {
                Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Initialize(), "ZEM_SDK_Initialize");
                c.body.run();
                ++passed;
                System.out.println("PASS " + c.name);
            } catch (Throwable t) {
                ++failed;
                System.out.println("FAIL " + c.name + ": " + t);
                if (!(t instanceof Check.Failure)) t.printStackTrace(System.out);
            } finally {
                ZEM_API.ZEM_SDK_SetLogCallBack(0);
                ZEM_API.ZEM_SDK_Shutdown();
            }
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.out.flush();
        // With every SDK thread detached the machine ends by itself when main returns.
        if (failed != 0) System.exit(1);
    }

    // ---- Helpers ----

    /** Runs the body on instance 0 (plain forms) and on a new instance (For forms). */
    interface InstanceBody {
        void run(Instance instance) throws Exception;
    }

    static void onBothInstances(InstanceBody body) throws Exception {
        body.run(Instance.ZERO);
        recorder.clear();
        int id = ZEM_API.ZEM_SDK_InitializeInstance("second");
        Check.isTrue(id >= 1, "InitializeInstance gives an id of 1 or more: " + id);
        try {
            body.run(Instance.of(id));
        } catch (Check.Failure f) {
            throw new Check.Failure("instance " + id + ": " + f.getMessage());
        }
    }

    static TAG_SETTINGS_COMMUNICATION mockLink() {
        TAG_SETTINGS_COMMUNICATION settings = new TAG_SETTINGS_COMMUNICATION();
        settings.Interface_id = 7;
        return settings;
    }

    /** The mock terminal expects the requests in turn and answers with the responses. */
    static void script(Instance in, String[] requests, String... responses) {
        for (String r : requests) Check.equal(SUCCESS, in.addParam(MOCK_EXPECTED_REQUEST, r), "script request");
        for (String r : responses) Check.equal(SUCCESS, in.addParam(MOCK_EXPECTED_RESPONSE, r), "script response");
    }

    static String unitData(String device, String serial) {
        return "07.MAKER" + FS + device + FS + serial + FS + "RAM" + FS + "FLASH" + FS + "DIG" + FS + "SEC" + FS
               + "OS" + FS + "1.2.3" + FS + "EFTL" + FS + "EFTP" + FS + "75" + FS + "DCHG";
    }

    static String text(byte[] bytes) {
        return bytes == null ? null : new String(bytes, java.nio.charset.StandardCharsets.ISO_8859_1);
    }

    // ---- Cases ----

    static void attributeTextBeforeAnyRead() {
        Check.isNull(ZEM_API.ZEM_SDK_Get_Attribute_String(), "Get_Attribute_String before any Get_Attribute");
    }

    static void version() {
        String first = ZEM_API.GetVersion();
        Check.isTrue(first != null && first.matches("\\d+\\.\\d+\\.\\d+ with Corelink .+"), "version text " + first);
        Check.isTrue(first == ZEM_API.GetVersion(), "the same string object on the second call");
    }

    static void instances() {
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Initialize(), "a second Initialize keeps instance 0");
        int named = ZEM_API.ZEM_SDK_InitializeInstance("named");
        int unnamed = ZEM_API.ZEM_SDK_InitializeInstance(null);
        Check.isTrue(named >= 1 && unnamed >= 1 && named != unnamed, "two new ids: " + named + ", " + unnamed);
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetInstanceName(named, "renamed"), "SetInstanceName");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetInstanceName(named, null), "SetInstanceName with null");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetInstanceName(999, "nobody"), "SetInstanceName of an unknown id");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetParamFor(unnamed, P07_RES_DEVICE, "x"), "the new instance has a store");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_ShutdownInstance(unnamed), "ShutdownInstance");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_SetParamFor(unnamed, P07_RES_DEVICE, "x"), "store of a shut-down instance");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_ShutdownInstance(999), "ShutdownInstance of an unknown id");
        Check.equal(unnamed, ZEM_API.ZEM_SDK_InitializeInstance(""), "a freed id is used again");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Shutdown(), "Shutdown");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_SetParam(P07_RES_DEVICE, "x"), "instance 0 after Shutdown");
    }

    static void parameters(Instance in) {
        final int p = P07_RES_DEVICE;
        Check.isNull(in.getParam(p), "no value");
        Check.equal(PARAMETER, in.paramLen(p), "length of no value");

        Check.equal(SUCCESS, in.setParam(p, ""), "SetParam empty");
        Check.equal(0, in.paramLen(p), "length of the empty value");
        Check.bytes(in.getParam(p), "empty value");
        Check.isNull(in.getParam(p), "second read: the first consumed it");

        Check.equal(SUCCESS, in.setParam(p, "\u00e9"), "SetParam e-acute");
        Check.bytes(in.getParam(p), "U+00E9 narrowed", 0xE9);
        Check.equal(SUCCESS, in.setParam(p, "\u20ac"), "SetParam euro");
        Check.bytes(in.getParam(p), "U+20AC narrowed", 0xAC);
        Check.equal(SUCCESS, in.setParam(p, "a\u0000\u0003b"), "SetParam with NUL and ETX");
        Check.bytes(in.getParam(p), "NUL and ETX pass as bytes", 'a', 0, 3, 'b');

        StringBuilder longValue = new StringBuilder();
        for (int i = 0; i < 6000; ++i) longValue.append((char) ('0' + i % 10));
        Check.equal(SUCCESS, in.setParam(p, longValue.toString()), "SetParam long");
        Check.equal(6000, in.paramLen(p), "long length");
        Check.equal(longValue.toString(), text(in.getParam(p)), "long value");

        Check.equal(SUCCESS, in.addParam(p, "one"), "AddParam one");
        Check.equal(SUCCESS, in.addParam(p, "two"), "AddParam two");
        Check.equal("one", text(in.getParam(p)), "first added value");
        Check.equal("two", text(in.getParam(p)), "second added value");
        Check.isNull(in.getParam(p), "all added values read");

        Check.equal(SUCCESS, in.setParam(p, "gone"), "SetParam");
        Check.equal(SUCCESS, in.resetParam(p), "ResetParam");
        Check.isNull(in.getParam(p), "after ResetParam");

        Check.equal(PARAMETER, in.setParam(p, null), "SetParam null");
        Check.equal(PARAMETER, in.addParam(p, null), "AddParam null");

        Check.equal(SUCCESS, in.lockParam(), "LockParam");
        Check.equal(SUCCESS, in.setParam(p, "locked"), "SetParam under the user lock");
        Check.equal(SUCCESS, in.unlockParam(), "UnlockParam");
        Check.equal("locked", text(in.getParam(p)), "value set under the user lock");

        // The returned array is the caller's: changing it changes nothing stored.
        Check.equal(SUCCESS, in.setParam(p, "abc"), "SetParam");
        byte[] first = in.getParam(p);
        first[0] = 'X';
        Check.equal(SUCCESS, in.setParam(p, "abc"), "SetParam again");
        Check.equal("abc", text(in.getParam(p)), "a fresh array per read");
    }

    static void unknownIds() {
        final int nobody = 99;
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_SetParamFor(nobody, P07_RES_DEVICE, "x"), "SetParamFor");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_AddParamFor(nobody, P07_RES_DEVICE, "x"), "AddParamFor");
        Check.isNull(ZEM_API.ZEM_SDK_Get_ParamFor(nobody, P07_RES_DEVICE), "Get_ParamFor");
        Check.isNull(ZEM_API.ZEM_SDK_Get_ParamFor(-1, P07_RES_DEVICE), "Get_ParamFor of a negative id");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_GetParamLenFor(nobody, P07_RES_DEVICE), "GetParamLenFor");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_SetAttributeFor(nobody, ATTR_HOST_NAME, "x"), "SetAttributeFor");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_AddTagParamFor(nobody, 60, 0x9F02, new byte[] {1}), "AddTagParamFor");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_Get_Tag_ParamFor(nobody, 60), "Get_Tag_ParamFor");
        Check.isNull(ZEM_API.ZEM_SDK_Get_Tag_Param_BytesFor(nobody), "Get_Tag_Param_BytesFor");
        Check.equal(0, ZEM_API.ZEM_SDK_Get_Tag_Param_TagFlagFor(nobody), "TagFlagFor");
        Check.equal(0, ZEM_API.ZEM_SDK_Get_Tag_Param_TagFormatFlagFor(nobody), "TagFormatFlagFor");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_ProcessMessageFor(nobody, M07_UNIT_DATA), "ProcessMessageFor");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_ConnectFor(nobody, mockLink()), "ConnectFor");
        Check.equal(JVM, ZEM_API.ZEM_SDK_ConnectFor(-1, mockLink()), "ConnectFor of a negative id");
        Check.equal(0, ZEM_API.ZEM_SDK_GetCommTimeoutConnectFor(nobody), "GetCommTimeoutConnectFor");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_SetCommTimeoutsFor(nobody, new TAG_SETTINGS_COMM_TIMEOUTS()),
                    "SetCommTimeoutsFor");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_SetMessageCallBackFor(nobody), "SetMessageCallBackFor");

        // Unknown parameter, attribute and message ids on instance 0.
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_SetParam(5000, "x"), "SetParam of an unknown parameter");
        Check.isNull(ZEM_API.ZEM_SDK_Get_Param(5000), "Get_Param of an unknown parameter");
        Check.isNull(ZEM_API.ZEM_SDK_Get_Param(-7), "Get_Param of a negative parameter");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_SetAttribute(99, "x"), "SetAttribute of an unknown attribute");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_Get_Attribute(99), "Get_Attribute of an unknown attribute");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_AddTagParam(500, 0x9F02, new byte[] {1}), "AddTagParam of an unknown message");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Connect(mockLink()), "Connect mock");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_ProcessMessage(500), "ProcessMessage of an unknown message");
    }

    static void attributes() {
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetAttribute(ATTR_HOST_NAME, "terminal-\u00e9"), "SetAttribute");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Get_Attribute(ATTR_HOST_NAME), "Get_Attribute");
        // Set as modified UTF-8 (C3 A9), read back one character per byte.
        Check.equal("terminal-\u00c3\u00a9", ZEM_API.ZEM_SDK_Get_Attribute_String(), "attribute text");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_Get_Attribute(1), "an unset attribute");
        Check.equal("terminal-\u00c3\u00a9", ZEM_API.ZEM_SDK_Get_Attribute_String(), "a failed read keeps the text");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetAttribute(ATTR_HOST_NAME, ""), "SetAttribute empty");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Get_Attribute(ATTR_HOST_NAME), "Get_Attribute empty");
        Check.equal("", ZEM_API.ZEM_SDK_Get_Attribute_String(), "empty attribute text");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_SetAttribute(ATTR_HOST_NAME, null), "SetAttribute null");

        int second = ZEM_API.ZEM_SDK_InitializeInstance("second");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetAttributeFor(second, ATTR_HOST_NAME, "other"), "SetAttributeFor");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_SetAttributeFor(second, ATTR_HOST_NAME, null), "SetAttributeFor null");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Get_Attribute(ATTR_HOST_NAME), "instance 0 keeps its own");
        Check.equal("", ZEM_API.ZEM_SDK_Get_Attribute_String(), "instance 0's attribute text");
    }

    static void tags(Instance in) {
        final int m = 60;
        Check.equal(PARAMETER, in.getTag(m), "empty list");
        Check.equal(SUCCESS, in.addTag(m, 0x9F02, new byte[] {0x00, 0x00, 0x00, 0x00, 0x12, 0x34}), "AddTagParam");
        Check.equal(SUCCESS, in.addTagWithFlag(m, 0xDF01, 1, new byte[] {(byte) 0xFF, 0x03}), "AddTagParamWithFlag");
        Check.equal(SUCCESS, in.addTagWithFlag(m, 0x9F03, 0, new byte[] {7}), "AddTagParamWithFlag 0");
        Check.equal(0x9F02, in.getTag(m), "first tag id");
        Check.bytes(in.tagBytes(), "first tag bytes", 0, 0, 0, 0, 0x12, 0x34);
        Check.equal(1, in.tagFlag(), "9F02 is an EMV tag");
        Check.equal(-1, in.tagFormat(), "no format given");
        Check.equal(0xDF01, in.getTag(m), "second tag id");
        Check.bytes(in.tagBytes(), "second tag bytes", 0xFF, 0x03);
        Check.equal(1, in.tagFlag(), "flag 1 as given");
        Check.equal(0x9F03, in.getTag(m), "third tag id");
        Check.equal(0, in.tagFlag(), "flag 0 as given");
        Check.equal(PARAMETER, in.getTag(m), "list read");
        Check.bytes(in.tagBytes(), "a failed read keeps the last bytes", 7);

        Check.equal(PARAMETER, in.addTag(m, 0x9F04, new byte[0]), "the store takes no tag of length 0");
        Check.equal(PARAMETER, in.addTag(m, 0x9F05, null), "AddTagParam null");
        Check.equal(PARAMETER, in.addTagWithFlag(m, 0x9F05, 1, null), "AddTagParamWithFlag null");

        Check.equal(SUCCESS, in.addTag(m, 0x9F06, new byte[] {1}), "AddTagParam");
        Check.equal(SUCCESS, in.resetTag(m, 0xFFFFFFFF), "ResetTagParam of the whole list");
        Check.equal(PARAMETER, in.getTag(m), "after ResetTagParam");
    }

    static void shutdownDropsCaches() {
        int id = ZEM_API.ZEM_SDK_InitializeInstance("cached");
        Instance in = Instance.of(id);
        Check.equal(SUCCESS, in.addTagWithFlag(60, 0x9F02, 1, new byte[] {5}), "AddTagParamWithFlagFor");
        Check.equal(0x9F02, in.getTag(60), "Get_Tag_ParamFor");
        Check.equal(1, in.tagFlag(), "flag cached");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_AddTagParam(60, 0x9F03, new byte[] {6}), "AddTagParam on instance 0");
        Check.equal(0x9F03, ZEM_API.ZEM_SDK_Get_Tag_Param(60), "Get_Tag_Param on instance 0");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_ShutdownInstance(id), "ShutdownInstance");
        Check.isNull(in.tagBytes(), "Get_Tag_Param_BytesFor after ShutdownInstance");
        Check.equal(0, in.tagFlag(), "TagFlagFor after ShutdownInstance");
        Check.equal(0, in.tagFormat(), "TagFormatFlagFor after ShutdownInstance");
        Check.bytes(ZEM_API.ZEM_SDK_Get_Tag_Param_Bytes(), "instance 0's cache stays", 6);
        ZEM_API.ZEM_SDK_Shutdown();
        Check.bytes(ZEM_API.ZEM_SDK_Get_Tag_Param_Bytes(), "Shutdown leaves the caches", 6);
    }

    static void timeouts(Instance in) {
        Check.equal(SUCCESS, in.setTimeouts(new TAG_SETTINGS_COMM_TIMEOUTS(0, 0, 0)), "all 0");
        Check.equal("[5000, 5000, 5000]", java.util.Arrays.toString(in.timeouts()), "0 stands for 5000");
        Check.equal(SUCCESS, in.setTimeouts(new TAG_SETTINGS_COMM_TIMEOUTS(100, 100, 100)), "below the minima");
        Check.equal("[500, 1000, 3000]", java.util.Arrays.toString(in.timeouts()), "raised to the minima");
        Check.equal(SUCCESS, in.setTimeouts(new TAG_SETTINGS_COMM_TIMEOUTS(7000, 8000, 9000)), "each its own");
        Check.equal("[7000, 8000, 9000]", java.util.Arrays.toString(in.timeouts()), "connect, send, receive");
        if (in.id() != 0) {
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetCommTimeoutsFor(0, new TAG_SETTINGS_COMM_TIMEOUTS(600, 1100, 3100)),
                        "SetCommTimeoutsFor instance 0");
            Check.equal(600, ZEM_API.ZEM_SDK_GetCommTimeoutConnect(), "instance 0 through the plain getter");
            Check.equal("[7000, 8000, 9000]", java.util.Arrays.toString(in.timeouts()), "the other instance keeps its own");
        }
    }

    /** Has connect and send, lacks receiveTimeOut. */
    static final class PartialTimeouts {
        public int connectTimeOut = 1;
        public int sendTimeOut = 2;
    }

    static void timeoutErrors() throws Exception {
        Check.raises(NoSuchFieldError.class, () -> ZEM_API.ZEM_SDK_SetCommTimeouts(new PartialTimeouts()),
                     "a time-out object without receiveTimeOut");
        Check.equal("[5000, 5000, 5000]", java.util.Arrays.toString(Instance.ZERO.timeouts()), "nothing was set");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_SetCommTimeouts(null), "null time-outs");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_SetCommTimeoutsFor(0, null), "null time-outs For");
    }

    /** Has every settings field but BT_Name. */
    static final class NoBluetoothName {
        public int Interface_id = 7;
        public String IP_Address, Port_Num, Com_Port;
        public int BaudRate, DataBits, Parity, StopBits, FlowControl, AutoDetect, USBVendorID, USBDeviceID;
        public int Socket_Descriptor;
    }

    static void connectionRecordErrors() throws Exception {
        // Interfaces the binding does not map: -3, where the SDK itself would answer -50.
        for (int id : new int[] {4, 6, 8, -1, Integer.MIN_VALUE}) {
            TAG_SETTINGS_COMMUNICATION settings = mockLink();
            settings.Interface_id = id;
            Check.equal(UNSUPPORTED, ZEM_API.ZEM_SDK_Connect(settings), "interface " + id);
            Check.equal(UNSUPPORTED, ZEM_API.ZEM_SDK_ConnectFor(0, settings), "interface " + id + " For");
        }
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_Connect(withInterface(3)), "interface 3 reaches the SDK");

        TAG_SETTINGS_COMMUNICATION serial = withInterface(1);
        Check.equal(JVM, ZEM_API.ZEM_SDK_Connect(serial), "serial without Com_Port");

        TAG_SETTINGS_COMMUNICATION tcp = withInterface(0);
        tcp.IP_Address = "192.168.100.1001";  // 16 characters: cut to 15 it would name another host
        tcp.Port_Num = "12000";
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_Connect(tcp), "an IP address too long for its field");
        tcp.IP_Address = "127.0.0.1";
        tcp.Port_Num = "12345678";
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_Connect(tcp), "a port too long for its field");
        serial.Com_Port = "/dev/" + "x".repeat(35);  // 40 bytes
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_Connect(serial), "a device path too long for its field");
        Check.equal(0, ZEM_API.ZEM_SDK_Get_Connection_Status(), "nothing connected");

        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_Connect(null), "null settings");
        Check.raises(NoSuchFieldError.class, () -> ZEM_API.ZEM_SDK_Connect(new NoBluetoothName()),
                     "a settings object without BT_Name");
        Check.raises(NoSuchFieldError.class, () -> ZEM_API.ZEM_SDK_Connect(new Object()), "a plain object");
        Check.equal(0, ZEM_API.ZEM_SDK_Get_Connection_Status(), "still nothing connected");
    }

    static TAG_SETTINGS_COMMUNICATION withInterface(int id) {
        TAG_SETTINGS_COMMUNICATION settings = new TAG_SETTINGS_COMMUNICATION();
        settings.Interface_id = id;
        return settings;
    }

    static void mockExchange(Instance in) throws Exception {
        Check.equal(SUCCESS, in.setMessageCallBack(), "SetMessageCallBack");
        Check.equal(SUCCESS, in.connect(mockLink()), "connect the mock link");
        Check.equal(1, in.status(), "ready");
        Check.equal(-104, in.connect(mockLink()), "a second connect");

        // The callback reads the answer's parameter on the SDK's thread, as a host does.
        AtomicReference<String> readInCallback = new AtomicReference<>();
        recorder.onEvent = e -> {
            if (e.name.equals(in.messageEvent()) && e.args[e.args.length - 1] == M00_OFFLINE)
                readInCallback.set(text(in.getParam(P00_RES_REASON_CODE)));
        };
        script(in, new String[] {""}, "05.23.1", "00.0042");
        Check.equal(SUCCESS, in.process(MOCK_ETALON_REQ_RES), "ProcessMessage of the mock message");
        Recorder.Event status = recorder.await(in.messageEvent(), in.messageArgs(M05_23_ASYNC_STATUS_CARD_READ));
        Recorder.Event offline = recorder.await(in.messageEvent(), in.messageArgs(M00_OFFLINE));
        Check.isTrue(status != null && offline != null, "both messages reached the callback: " + recorder.allEvents());
        Check.isTrue(offline.thread != Thread.currentThread(), "on a thread of the SDK");
        Check.isTrue(offline.thread == status.thread, "both on the event-queue thread");
        Check.isTrue(!offline.thread.isDaemon(), "attached as a normal thread");
        Check.equal("0042", readInCallback.get(), "answer read inside the callback");

        // Synchronous request: the answer is in the parameters when the call returns.
        script(in, new String[] {"07."}, unitData("DEV", "SN123"));
        Check.equal(SUCCESS, in.process(M07_UNIT_DATA), "ProcessMessage 07");
        Check.equal("DEV", text(in.getParam(P07_RES_DEVICE)), "device");
        Check.equal("SN123", text(in.getParam(P07_RES_UNIT_SERIAL_NUMBER)), "serial number");

        // Asynchronous: the call returns at the acknowledgement, the answer comes on the callback.
        Check.equal(SUCCESS, in.asyncMode(), "async mode");
        script(in, new String[] {"07."}, unitData("ASYNC", "SN"));
        Check.equal(SUCCESS, in.process(M07_UNIT_DATA), "ProcessMessage 07 async");
        Check.isTrue(recorder.await(in.messageEvent(), in.messageArgs(M07_UNIT_DATA)) != null, "07 on the callback");
        Check.equal("ASYNC", text(in.getParam(P07_RES_DEVICE)), "device of the async answer");
        Check.equal(SUCCESS, in.syncMode(), "sync mode");

        Check.equal(SUCCESS, in.disconnect(), "disconnect");
        Check.equal(0, in.status(), "disconnected");
        Check.equal(SUCCESS, in.reconnect(), "reconnect");
        Check.equal(1, in.status(), "ready again");

        // Its event-queue thread leaves the machine when the instance is shut down.
        if (in.id() != 0) {
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_ShutdownInstance(in.id()), "ShutdownInstance");
            offline.thread.join(Recorder.WAIT_MS);
            Check.isTrue(!offline.thread.isAlive(), "the event-queue thread has detached and ended");
        }
    }

    static void notifications(Instance in) throws Exception {
        Check.equal(SUCCESS, in.notifyConnected(1), "SetNotifyZemConnected on");
        Check.equal(SUCCESS, in.notifyDisconnected(1), "SetNotifyZemDisconnected on");
        // The connect is validated with a ping, which the mock terminal acknowledges.
        script(in, new String[] {"DELTERIX"}, "");
        Check.equal(SUCCESS, in.connect(mockLink()), "connect");
        Recorder.Event connected = recorder.await(in.connectedEvent(), in.notifyArgs());
        Check.isTrue(connected != null, "connected handler: " + recorder.allEvents());
        Check.isTrue(connected.thread != Thread.currentThread(), "on a notification thread");
        Check.equal(1, in.status(), "ready after the ping");

        // A reconnect whose ping fails (nothing scripted) disconnects and notifies.
        Check.equal(SUCCESS, in.disconnect(), "disconnect");
        Check.equal(SUCCESS, in.reconnect(), "reconnect");
        Check.isTrue(recorder.await(in.disconnectedEvent(), in.notifyArgs()) != null,
                     "disconnected handler after the failed ping: " + recorder.allEvents());

        // Switched off: no ping, no notification.
        Check.equal(SUCCESS, in.notifyConnected(0), "SetNotifyZemConnected off");
        Check.equal(SUCCESS, in.notifyDisconnected(0), "SetNotifyZemDisconnected off");
        for (int i = 0; i < 100 && in.status() != 0; ++i) Thread.sleep(20);
        int before = recorder.events(in.connectedEvent()).size();
        Check.equal(SUCCESS, in.connect(mockLink()), "connect without notification");
        Check.equal(1, in.status(), "ready at once");
        Check.equal(before, recorder.events(in.connectedEvent()).size(), "no connected handler");
    }

    static void customMessages(Instance in) {
        Check.equal(SUCCESS, in.connect(mockLink()), "connect");
        script(in, new String[] {"99.hello"}, "");
        Check.equal(SUCCESS, in.custom("99.hello", false), "custom message");
        script(in, new String[] {"99.ask"}, "99.answer");
        Check.equal(SUCCESS, in.custom("99.ask", true), "custom message awaiting its answer");
        Check.equal("99.answer", text(in.getParam(RAW_PINPAD_RESPONSE_DATA)), "the answer's text");
        Check.equal(PARAMETER, in.custom(null, false), "null text");
        Check.isTrue(in.custom("99.unexpected", false) < 0, "a text the terminal does not expect fails");
    }

    static void callbackThatThrows() throws Exception {
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetMessageCallBack(), "SetMessageCallBack");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Connect(mockLink()), "connect");
        AtomicInteger calls = new AtomicInteger();
        recorder.onEvent = e -> {
            if (calls.incrementAndGet() == 1) throw new IllegalStateException("thrown by the host's handler");
        };
        script(Instance.ZERO, new String[] {""}, "00.0001", "00.0002");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_ProcessMessage(MOCK_ETALON_REQ_RES), "ProcessMessage");
        Check.isTrue(recorder.await("InvokeEventHandler", a -> recorder.events("InvokeEventHandler").size() >= 2) != null,
                     "the next message after the throw");
        Check.equal(2, recorder.events("InvokeEventHandler").size(), "both messages delivered");
        // The SDK goes on: another exchange works.
        script(Instance.ZERO, new String[] {"07."}, unitData("AFTER", "SN"));
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_ProcessMessage(M07_UNIT_DATA), "ProcessMessage after the throw");
        Check.equal("AFTER", text(ZEM_API.ZEM_SDK_Get_Param(P07_RES_DEVICE)), "answer after the throw");
    }

    static void logLines() throws Exception {
        ZEM_API.ZEM_SDK_SetLogCallBack(1);
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_LogOut("JavaTest", LOG_ERROR, "a%sb%n%d"), "LogOut");
        String line = recorder.awaitLine("a%sb%n%d");
        Check.isTrue(line != null && line.contains("JavaTest"), "the text is logged as it is: " + line);

        final String text = "caf\u00e9 \u20ac \ud83d\ude00";  // 2-, 3- and 4-byte UTF-8; a surrogate pair
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_LogOut("JavaTest", LOG_ERROR, text), "LogOut non-ASCII");
        Check.isTrue(recorder.awaitLine(text) != null, "non-ASCII text comes back unchanged: " + recorder.lines());

        int second = ZEM_API.ZEM_SDK_InitializeInstance("second");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_LogOutFor(second, null, LOG_ERROR, "from the second"), "LogOutFor");
        Check.isTrue(recorder.awaitLine("from the second") != null, "LogOutFor line");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_LogOut("JavaTest", LOG_ERROR, null), "LogOut null text");
        Check.equal(PARAMETER, ZEM_API.ZEM_SDK_LogOutFor(second, "JavaTest", LOG_ERROR, null), "LogOutFor null text");

        // A line logged from inside the log callback is dropped by the SDK, never a deadlock.
        recorder.onLine = l -> {
            if (l.contains("outer line")) ZEM_API.ZEM_SDK_LogOut("JavaTest", LOG_ERROR, "inner line");
        };
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_LogOut("JavaTest", LOG_ERROR, "outer line"), "LogOut outer");
        recorder.onLine = null;
        Check.isTrue(recorder.awaitLine("outer line") != null, "outer line");

        // Module thresholds.
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetModuleLogLevel("Quiet", -1), "SetModuleLogLevel");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_LogOut("Quiet", LOG_ERROR, "silenced line"), "LogOut silenced");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetModuleLogLevel(null, 2), "SetModuleLogLevel null module");
        ZEM_API.ZEM_SDK_SetDefaultLogLevel(2);
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetTraceOutputFormatOption(LOG_OUTPUT_INSTANCE_ON), "instance prefix on");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_LogOut("JavaTest", LOG_ERROR, "marker"), "LogOut marker");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetTraceOutputFormatOption(LOG_OUTPUT_INSTANCE_OFF), "instance prefix off");
        Check.isTrue(recorder.awaitLine("marker") != null, "marker line");
        for (String l : recorder.lines()) {
            Check.isTrue(!l.contains("inner line"), "the line logged inside the callback is dropped");
            Check.isTrue(!l.contains("silenced line"), "a module below its threshold logs nothing");
        }

        ZEM_API.ZEM_SDK_SetLogCallBack(0);
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_LogOut("JavaTest", LOG_ERROR, "after the callback is off"), "LogOut off");
        for (String l : recorder.lines()) Check.isTrue(!l.contains("after the callback is off"), "no line when off");
    }

    static void logLineWithRawBytes() throws Exception {
        ZEM_API.ZEM_SDK_SetLogCallBack(1);
        // Names pass one byte per character: this one carries FF, 80 and a lone E9 into the SDK's
        // log line of the new instance.
        int id = ZEM_API.ZEM_SDK_InitializeInstance("raw\u00ff\u0080\u00e9end");
        Check.isTrue(id >= 1, "InitializeInstance");
        String line = recorder.awaitLine("end'");
        Check.isTrue(line != null, "the instance's log line: " + recorder.lines());
        Check.isTrue(line.contains("raw\ufffd\ufffd\ufffdend"), "each bad byte became U+FFFD: " + Check.show(line));
    }

    static void batteryRegistration() {
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetBatteryNotifyThreshold(20), "threshold 20");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetBatteryNotifyThreshold(0), "off");
    }

    static void concurrentReads() throws Exception {
        final int p = P23_RES_TRACK2;
        final String value = "4761739001010119=25122011143804400000";
        final int writes = 20_000;
        AtomicReference<String> wrong = new AtomicReference<>();
        AtomicInteger hits = new AtomicInteger();
        java.util.concurrent.atomic.AtomicBoolean writing = new java.util.concurrent.atomic.AtomicBoolean(true);
        Runnable reader = () -> {
            while (writing.get() && wrong.get() == null) {
                byte[] got = ZEM_API.ZEM_SDK_Get_Param(p);
                if (got == null) continue;
                hits.incrementAndGet();
                if (!value.equals(text(got))) wrong.set(Check.show(got));
            }
        };
        List<Thread> readers = List.of(new Thread(reader), new Thread(reader));
        for (Thread t : readers) t.start();
        for (int i = 0; i < writes && wrong.get() == null; ++i) {
            if (ZEM_API.ZEM_SDK_SetParam(p, value) != SUCCESS) wrong.set("SetParam failed");
        }
        writing.set(false);
        for (Thread t : readers) t.join();
        Check.isNull(wrong.get(), "every value read whole");
        Check.isTrue(hits.get() > 0, "some reads found a value");
    }

    /**
     * Another thread replaces the value with a longer one between the native's length query and its
     * read. The store logs each read before it takes its lock, so the log callback, which runs on
     * the reading thread at that moment, stands in for that other thread.
     */
    static void valueGrowsWhileRead() throws Exception {
        final int p = P23_RES_TRACK2;
        final int m = 60;
        ZEM_API.ZEM_SDK_SetDefaultLogLevel(4);
        ZEM_API.ZEM_SDK_SetLogCallBack(1);
        AtomicInteger grown = new AtomicInteger();
        recorder.onLine = l -> {
            if (grown.get() != 0) return;
            if (l.contains("GetData(" + p + ")")) {
                grown.set(1);
                ZEM_API.ZEM_SDK_SetParam(p, "a longer value");
            } else if (l.contains("GetTagData(for msgId=" + m + ")")) {
                grown.set(2);
                ZEM_API.ZEM_SDK_ResetTagParam(m, 0xFFFFFFFF);
                ZEM_API.ZEM_SDK_AddTagParam(m, 0x9F03, new byte[] {1, 2, 3, 4});
            } else if (l.contains("GetAttribute(" + ATTR_HOST_NAME + ")")) {
                grown.set(3);
                ZEM_API.ZEM_SDK_SetAttribute(ATTR_HOST_NAME, "a longer name");
            }
        };
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetParam(p, "short"), "SetParam");
        Check.equal("a longer value", text(ZEM_API.ZEM_SDK_Get_Param(p)), "Get_Param reads the value there is");
        Check.equal(1, grown.getAndSet(0), "the value grew inside the read");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_AddTagParam(m, 0x9F02, new byte[] {9}), "AddTagParam");
        Check.equal(0x9F03, ZEM_API.ZEM_SDK_Get_Tag_Param(m), "Get_Tag_Param reads the tag there is");
        Check.bytes(ZEM_API.ZEM_SDK_Get_Tag_Param_Bytes(), "its bytes", 1, 2, 3, 4);
        Check.equal(2, grown.getAndSet(0), "the tag grew inside the read");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetAttribute(ATTR_HOST_NAME, "name"), "SetAttribute");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Get_Attribute(ATTR_HOST_NAME), "Get_Attribute reads the text there is");
        Check.equal("a longer name", ZEM_API.ZEM_SDK_Get_Attribute_String(), "its text");
        Check.equal(3, grown.get(), "the attribute grew inside the read");
        recorder.onLine = null;
        ZEM_API.ZEM_SDK_SetDefaultLogLevel(2);
    }

    /**
     * A thread still reads an instance's tags while the instance shuts down (the log callback on
     * the shutting-down thread stands in for it): the instance leaves nothing behind that a new
     * instance with the same id would read as its own.
     */
    static void tagsReadDuringShutdown() throws Exception {
        final int m = 60;
        int id = ZEM_API.ZEM_SDK_InitializeInstance("leaving");
        Check.isTrue(id >= 1, "InitializeInstance");
        ZEM_API.ZEM_SDK_SetLogCallBack(1);
        recorder.onLine = l -> {
            if (!l.contains("ZEM_SDK_ShutdownInstance")) return;
            ZEM_API.ZEM_SDK_AddTagParamWithFlagFor(id, m, 0x5A, 1, new byte[] {0x47, 0x61});
            ZEM_API.ZEM_SDK_Get_Tag_ParamFor(id, m);
        };
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_ShutdownInstance(id), "ShutdownInstance");
        recorder.onLine = null;
        Check.isNull(ZEM_API.ZEM_SDK_Get_Tag_Param_BytesFor(id), "no tag bytes of the shut-down instance");
        Check.equal(id, ZEM_API.ZEM_SDK_InitializeInstance("next"), "the id is used again");
        Check.isNull(ZEM_API.ZEM_SDK_Get_Tag_Param_BytesFor(id), "the new instance has read no tag");
        Check.equal(0, ZEM_API.ZEM_SDK_Get_Tag_Param_TagFlagFor(id), "nor a flag");
    }

    /**
     * Shutting an instance down from inside one of its callbacks would free it under the running
     * callback (the SDK would wait for its own thread): refused with -4, on the event-queue thread
     * and in a log line alike. Other instances may be shut down there.
     */
    static void shutdownInsideCallbacks() throws Exception {
        final int busy = -4;
        int id = ZEM_API.ZEM_SDK_InitializeInstance("busy");
        int other = ZEM_API.ZEM_SDK_InitializeInstance("other");
        List<String> results = java.util.Collections.synchronizedList(new java.util.ArrayList<>());
        recorder.onEvent = e -> {
            if (e.name.equals("InvokeEventHandler") && e.args[0] == M00_OFFLINE) {
                results.add("0: ShutdownInstance(0) " + ZEM_API.ZEM_SDK_ShutdownInstance(0));
                results.add("0: Shutdown " + ZEM_API.ZEM_SDK_Shutdown());
            } else if (e.name.equals("InvokeEventHandlerFor") && e.args[1] == M00_OFFLINE) {
                results.add("n: ShutdownInstance(n) " + ZEM_API.ZEM_SDK_ShutdownInstance(id));
                results.add("n: Shutdown " + ZEM_API.ZEM_SDK_Shutdown());
                results.add("n: ShutdownInstance(other) " + ZEM_API.ZEM_SDK_ShutdownInstance(other));
            }
        };
        for (Instance in : List.of(Instance.ZERO, Instance.of(id))) {
            Check.equal(SUCCESS, in.setMessageCallBack(), "SetMessageCallBack");
            Check.equal(SUCCESS, in.connect(mockLink()), "connect");
            script(in, new String[] {""}, "00.0001");
            Check.equal(SUCCESS, in.process(MOCK_ETALON_REQ_RES), "ProcessMessage");
            Check.isTrue(recorder.await(in.messageEvent(), in.messageArgs(M00_OFFLINE)) != null, "message callback");
        }
        ZEM_API.ZEM_SDK_SetLogCallBack(1);
        recorder.onLine = l -> {
            if (l.contains("shut down from here")) results.add("log: ShutdownInstance(0) " + ZEM_API.ZEM_SDK_ShutdownInstance(0));
        };
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_LogOut("JavaTest", LOG_ERROR, "shut down from here"), "LogOut");
        recorder.onLine = null;
        ZEM_API.ZEM_SDK_SetLogCallBack(0);
        Check.equal(List.of("0: ShutdownInstance(0) " + busy, "0: Shutdown " + busy, "n: ShutdownInstance(n) " + busy,
                            "n: Shutdown " + busy, "n: ShutdownInstance(other) " + SUCCESS,
                            "log: ShutdownInstance(0) " + busy).toString(),
                    results.toString(), "shutdowns inside the callbacks");
        Check.equal(1, ZEM_API.ZEM_SDK_Get_Connection_Status(), "instance 0 still connected");
        Check.equal(1, ZEM_API.ZEM_SDK_Get_Connection_StatusFor(id), "the instance still connected");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_Get_Connection_StatusFor(other), "the other one is gone");
        Check.equal(SUCCESS, ZEM_API.ZEM_SDK_ShutdownInstance(id), "ShutdownInstance outside the callbacks");
        Check.equal(NOT_INITIALIZED, ZEM_API.ZEM_SDK_Get_Connection_StatusFor(id), "now it is gone");
    }

    static void terminalOverTcp() throws Exception {
        Check.isTrue(simulatorHelper != null, "the simulator helper's path is given");
        try (SimulatorProcess terminal = new SimulatorProcess(simulatorHelper)) {
            terminal.expectOk("answer 07.\t" + unitData("TCPDEV", "TCPSN").replace(FS, "\\x1c"));
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetMessageCallBack(), "SetMessageCallBack");
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetNotifyZemConnected(1), "connected notification on");
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetNotifyZemDisconnected(1), "disconnected notification on");
            TAG_SETTINGS_COMMUNICATION tcp = withInterface(0);
            tcp.IP_Address = "127.0.0.1";
            tcp.Port_Num = Integer.toString(terminal.port);
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Connect(tcp), "connect over TCP");
            Check.isTrue(recorder.await("InvokeConnectedHandler") != null, "connected after the ping");
            Check.equal(1, ZEM_API.ZEM_SDK_Get_Connection_Status(), "ready");

            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_ProcessMessage(M07_UNIT_DATA), "ProcessMessage 07");
            Check.equal("TCPDEV", text(ZEM_API.ZEM_SDK_Get_Param(P07_RES_DEVICE)), "device from the terminal");

            // A frame the terminal sends on its own reaches the callback through the link's threads.
            terminal.expectOk("send 00.0077");
            Recorder.Event offline = recorder.await("InvokeEventHandler", M00_OFFLINE);
            Check.isTrue(offline != null, "unsolicited frame on the callback: " + recorder.allEvents());
            Check.equal("0077", text(ZEM_API.ZEM_SDK_Get_Param(P00_RES_REASON_CODE)), "its reason code");

            terminal.expectOk("drop");
            Check.isTrue(recorder.await("InvokeDisconnectedHandler") != null, "disconnected when the terminal drops");
            Check.equal(0, ZEM_API.ZEM_SDK_Get_Connection_Status(), "disconnected");
        }
    }

    static void terminalDropsAndStalls() throws Exception {
        Check.isTrue(simulatorHelper != null, "the simulator helper's path is given");
        try (SimulatorProcess terminal = new SimulatorProcess(simulatorHelper)) {
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetMessageCallBack(), "SetMessageCallBack");
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetNotifyZemDisconnected(1), "disconnected notification on");
            // Raised to the minima: the answer is awaited 3 s.
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_SetCommTimeouts(new TAG_SETTINGS_COMM_TIMEOUTS(1, 1, 1)), "time-outs");
            TAG_SETTINGS_COMMUNICATION tcp = withInterface(0);
            tcp.IP_Address = "127.0.0.1";
            tcp.Port_Num = Integer.toString(terminal.port);
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Connect(tcp), "connect over TCP");

            // The terminal closes the link on the request.
            terminal.expectOk("drop-on 07.");
            int dropped = ZEM_API.ZEM_SDK_ProcessMessage(M07_UNIT_DATA);
            Check.isTrue(dropped < 0, "a request on which the link drops fails: " + dropped);
            Check.isTrue(recorder.await("InvokeDisconnectedHandler") != null, "disconnected handler");
            Check.equal(0, ZEM_API.ZEM_SDK_Get_Connection_Status(), "disconnected");
            Check.equal(-103, ZEM_API.ZEM_SDK_ProcessMessage(M07_UNIT_DATA), "no request without a link");

            // Acknowledged and never answered.
            recorder.clear();
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Reconnect(), "reconnect");
            terminal.expectOk("answer 07.");
            Check.equal(-101, ZEM_API.ZEM_SDK_ProcessMessage(M07_UNIT_DATA), "a request that is never answered");
            Check.equal(1, ZEM_API.ZEM_SDK_Get_Connection_Status(), "the link stays up");

            // The link drops while a request waits for its answer, from another Java thread.
            AtomicInteger waiting = new AtomicInteger(1);
            Thread caller = new Thread(() -> waiting.set(ZEM_API.ZEM_SDK_ProcessMessage(M07_UNIT_DATA)));
            caller.start();
            terminal.expectOk("wait-frames 3");
            terminal.expectOk("drop");
            caller.join();
            Check.isTrue(waiting.get() < 0, "the waiting request fails: " + waiting.get());
            Check.isTrue(recorder.await("InvokeDisconnectedHandler") != null, "disconnected handler");

            // The next link works.
            Check.equal(SUCCESS, ZEM_API.ZEM_SDK_Reconnect(), "reconnect");
            terminal.expectOk("send 00.0078");
            Check.isTrue(recorder.await("InvokeEventHandler", M00_OFFLINE) != null, "a frame on the new link");
            Check.equal("0078", text(ZEM_API.ZEM_SDK_Get_Param(P00_RES_REASON_CODE)), "its reason code");
        }
    }

    static void threadsDetached() throws Exception {
        ZEM_API.ZEM_SDK_Shutdown();
        for (Thread t : recorder.threadsSeen()) {
            if (t == Thread.currentThread()) continue;
            t.join(Recorder.WAIT_MS);
            Check.isTrue(!t.isAlive(), "thread " + t.getName() + " has ended");
        }
        Check.isTrue(recorder.threadsSeen().size() > 1, "callbacks came on SDK threads");
    }
}
