package zemsdk.test;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.function.Consumer;
import java.util.function.Predicate;

import zemsdk.ZEM_API;

/** Records every callback of ZEM_API with its arguments and thread, and lets a test wait for one. */
final class Recorder implements ZEM_API.Handler {
    static final class Event {
        final String name;
        final int[] args;
        final Thread thread;

        Event(String name, int[] args, Thread thread) {
            this.name = name;
            this.args = args;
            this.thread = thread;
        }

        @Override
        public String toString() {
            return name + Arrays.toString(args) + " on " + thread.getName();
        }
    }

    static final long WAIT_MS = 10_000;

    private final List<Event> events = new ArrayList<>();
    private final List<String> lines = new ArrayList<>();
    private final Set<Thread> threads = Collections.synchronizedSet(new HashSet<>());

    /** Runs inside the callback, before the event is recorded (so it is recorded even if this throws). */
    volatile Consumer<Event> onEvent;
    volatile Consumer<String> onLine;

    synchronized void clear() {
        events.clear();
        lines.clear();
        onEvent = null;
        onLine = null;
    }

    /** Every thread a callback ran on, since the start. */
    Set<Thread> threadsSeen() {
        synchronized (threads) {
            return new HashSet<>(threads);
        }
    }

    private void record(String name, int... args) {
        Event event = new Event(name, args, Thread.currentThread());
        threads.add(event.thread);
        try {
            Consumer<Event> hook = onEvent;
            if (hook != null) hook.accept(event);
        } finally {
            synchronized (this) {
                events.add(event);
                notifyAll();
            }
        }
    }

    synchronized List<Event> events(String name) {
        List<Event> found = new ArrayList<>();
        for (Event e : events) if (e.name.equals(name)) found.add(e);
        return found;
    }

    synchronized List<Event> allEvents() {
        return new ArrayList<>(events);
    }

    /** The first recorded event with this name whose arguments match, waiting for it; null after the wait. */
    synchronized Event await(String name, Predicate<int[]> args) throws InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MS;
        while (true) {
            for (Event e : events) if (e.name.equals(name) && args.test(e.args)) return e;
            long left = deadline - System.currentTimeMillis();
            if (left <= 0) return null;
            wait(left);
        }
    }

    Event await(String name, int... args) throws InterruptedException {
        return await(name, a -> Arrays.equals(a, args));
    }

    /** The first log line that contains the text, waiting for it; null after the wait. */
    synchronized String awaitLine(String text) throws InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MS;
        while (true) {
            for (String line : lines) if (line.contains(text)) return line;
            long left = deadline - System.currentTimeMillis();
            if (left <= 0) return null;
            wait(left);
        }
    }

    synchronized List<String> lines() {
        return new ArrayList<>(lines);
    }

    // ---- ZEM_API.Handler ----

    @Override
    public void LogOutCallBack(String line) {
        threads.add(Thread.currentThread());
        Consumer<String> hook = onLine;
        if (hook != null) hook.accept(line);
        synchronized (this) {
            lines.add(line);
            notifyAll();
        }
    }

    @Override
    public void InvokeEventHandler(int msgId) {
        record("InvokeEventHandler", msgId);
    }

    @Override
    public void InvokeEventHandlerFor(int instanceId, int msgId) {
        record("InvokeEventHandlerFor", instanceId, msgId);
    }

    @Override
    public void InvokeBatteryEventHandler(int levelPercent, int state, int levelState) {
        record("InvokeBatteryEventHandler", levelPercent, state, levelState);
    }

    @Override
    public void InvokeBatteryEventHandlerFor(int instanceId, int levelPercent, int state, int levelState) {
        record("InvokeBatteryEventHandlerFor", instanceId, levelPercent, state, levelState);
    }

    @Override
    public void InvokeConnectedHandler() {
        record("InvokeConnectedHandler");
    }

    @Override
    public void InvokeConnectedHandlerFor(int instanceId) {
        record("InvokeConnectedHandlerFor", instanceId);
    }

    @Override
    public void InvokeDisconnectedHandler() {
        record("InvokeDisconnectedHandler");
    }

    @Override
    public void InvokeDisconnectedHandlerFor(int instanceId) {
        record("InvokeDisconnectedHandlerFor", instanceId);
    }
}
