package zemsdk;

/**
 * Link settings for {@link ZEM_API#ZEM_SDK_Connect(Object)}; the library reads the fields by name.
 *
 * <p>Interface_id: 0 TCP/IP, 1 serial line, 2 USB HID, 3 a Bluetooth name (no link of the SDK
 * takes it), 5 TLS, 7 the SDK's mock link; any other value is refused with -3. The texts must fit
 * their fields in modified UTF-8 (IP_Address 15 bytes, Port_Num 7, Com_Port 39, BT_Name 20): a
 * longer one is refused with -152, never cut.
 */
public class TAG_SETTINGS_COMMUNICATION {
    public int Interface_id;
    public String IP_Address;    // TCP/IP and TLS
    public String Port_Num;      // TCP/IP and TLS, decimal
    public int Socket_Descriptor; // TCP/IP and TLS: an already connected socket; 0 or -1: none
    public String Com_Port;      // serial: device path, required
    public int BaudRate;
    public int DataBits;
    public int Parity;
    public int StopBits;
    public int FlowControl;
    public int AutoDetect;       // serial or USB HID
    public int USBVendorID;      // USB HID, 16 bits
    public int USBDeviceID;      // USB HID, 16 bits
    public String BT_Name;
}
