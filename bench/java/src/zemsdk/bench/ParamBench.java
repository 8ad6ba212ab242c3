package zemsdk.bench;

import zemsdk.ZEM_API;

/**
 * ZEM_API set-and-get of a parameter: one ZEM_SDK_SetParam and one consuming ZEM_SDK_Get_Param of a
 * value of the given size per iteration, on instance 0. Warms up first, then prints
 * "NS_PER_OP <nanoseconds per iteration>".
 *
 * Arguments: value size in bytes, timed iterations.
 */
public final class ParamBench {
    private static final int PARAM = 171;  // P23_RES_TRACK2

    private static long run(String value, int iterations) {
        long bytes = 0;
        for (int i = 0; i < iterations; ++i) {
            if (ZEM_API.ZEM_SDK_SetParam(PARAM, value) != 0) throw new IllegalStateException("SetParam failed");
            byte[] got = ZEM_API.ZEM_SDK_Get_Param(PARAM);
            if (got == null) throw new IllegalStateException("Get_Param failed");
            bytes += got.length;
        }
        return bytes;
    }

    public static void main(String[] args) {
        int size = Integer.parseInt(args[0]);
        int iterations = Integer.parseInt(args[1]);
        ZEM_API.ZEM_SDK_SetLogCallBack(0);
        if (ZEM_API.ZEM_SDK_Initialize() != 0) throw new IllegalStateException("Initialize failed");
        String value = "7".repeat(size);
        run(value, Math.max(iterations, 200_000));  // let the compiler settle
        long start = System.nanoTime();
        long bytes = run(value, iterations);
        long elapsed = System.nanoTime() - start;
        ZEM_API.ZEM_SDK_Shutdown();
        if (bytes != (long) size * iterations) throw new IllegalStateException("short reads");
        System.out.println("NS_PER_OP " + (double) elapsed / iterations);
    }
}
