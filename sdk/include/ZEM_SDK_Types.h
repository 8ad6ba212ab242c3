/* Records, status values and callback types shared by the C interface. */
#ifndef ZEM_SDK_TYPES_H
#define ZEM_SDK_TYPES_H

#include <stdint.h>

/* Interface ids of TAG_SETTINGS_COMMUNICATION.Interface_id. 3, 4, 6, every negative value and
 * every value above 7 make no link: a connect with them answers RESULT_ERROR_NOT_INITIALIZED. */
typedef enum INTERFACE_ID {
    TCP_IP_INTERFACE = 0,
    SERIAL_INTERFACE = 1,
    USB_HID_INTERFACE = 2,
    BLUETOOTH_INTERFACE = 4,
    SSL_TCP_IP_INTERFACE = 5, /* TLS client, or server when the server-mode attribute is set */
    MOCK_INTERFACE = 7
} INTERFACE_ID;

/* Link settings passed by value to a connect: 276 bytes. Zero the whole record first.
 * Texts are zero-terminated within their field. */
typedef struct TAG_SETTINGS_COMMUNICATION {
    int Interface_id;          /* INTERFACE_ID, compared as unsigned */
    char IP_Address[16];       /* IPv4 address as text, at most 15 characters */
    char Port_Num[8];          /* TCP port as decimal text, at most 7 characters */
    int Socket_Descriptor;     /* an already connected socket; 0 or -1: none */
    char Com_Port[40];         /* serial device path, at most 39 characters */
    int SerialAutoDetect;      /* read by no link */
    int BaudRate;
    int DataBits;
    int Parity;
    int StopBits;
    int FlowControl;
    int UsbAutoDetect;         /* 1: any terminal found on USB; else the two ids below */
    uint16_t USBVendorID;
    uint16_t USBDeviceID;
    char BT_Name[21];          /* Bluetooth name, at most 20 characters; read by no link */
    unsigned char Reserved[151];
} TAG_SETTINGS_COMMUNICATION;

/* Communication time-outs in milliseconds. Defaults 5000 each; at least 500 / 1000 / 3000. */
typedef struct TAG_SETTINGS_COMM_TIMEOUTS {
    uint32_t ConnectTimeout; /* one link connect */
    uint32_t SendTimeout;    /* one packet send */
    uint32_t ReceiveTimeout; /* an awaited answer after the acknowledgement */
} TAG_SETTINGS_COMM_TIMEOUTS;

typedef enum CONNECTION_STATUS {
    STATUS_DISCONNECTED = 0,  /* no connection, or no link yet */
    STATUS_READY = 1,         /* connected and validated: messages may be sent */
    STATUS_CONNECTED = 2,     /* connected, not yet validated: only caller-made texts go out */
    STATUS_SESSION_CLOSED = 3 /* treated like STATUS_DISCONNECTED; never reported */
} CONNECTION_STATUS;

typedef enum BATTERY_STATE { BATTERY_STATE_CHARGING = 1, BATTERY_STATE_DISCHARGING = 2 } BATTERY_STATE;

typedef enum BATTERY_LEVEL_STATE {
    BATTERY_LEVEL_STATE_LOW = 1,   /* at or below the threshold */
    BATTERY_LEVEL_STATE_NORMAL = 2 /* above it */
} BATTERY_LEVEL_STATE;

/* Message callbacks run on the instance's event-queue thread. */
typedef void (*ZEM_SDK_MessageCallBack)(int msgId);
typedef void (*ZEM_SDK_MessageCallBackWithInstanceId)(unsigned instanceId, int msgId, void* userData);
/* Connected and disconnected notifications each run on a thread of their own; several of one kind
 * may run at the same time (at most 4 per instance and kind, see ZEM_SDK_SetNotifyZemConnected). */
typedef void (*ZEM_SDK_NotifyCallBack)(void);
typedef void (*ZEM_SDK_NotifyCallBackWithInstanceId)(unsigned instanceId, void* userData);
/* Battery callbacks run on a battery thread of the message layer, one per notification. */
typedef void (*ZEM_SDK_BatteryCallBack)(int levelPercent, BATTERY_STATE state, BATTERY_LEVEL_STATE levelState);
typedef void (*ZEM_SDK_BatteryCallBackWithInstanceId)(unsigned instanceId, int levelPercent, BATTERY_STATE state,
                                                      BATTERY_LEVEL_STATE levelState);

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(TAG_SETTINGS_COMMUNICATION) == 276, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, IP_Address) == 4, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, Port_Num) == 20, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, Socket_Descriptor) == 28, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, Com_Port) == 32, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, SerialAutoDetect) == 72, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, BaudRate) == 76, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, FlowControl) == 92, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, UsbAutoDetect) == 96, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, USBVendorID) == 100, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, USBDeviceID) == 102, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, BT_Name) == 104, "settings record layout");
static_assert(offsetof(TAG_SETTINGS_COMMUNICATION, Reserved) == 125, "settings record layout");
static_assert(sizeof(TAG_SETTINGS_COMM_TIMEOUTS) == 12, "time-out record layout");
#endif

#endif
