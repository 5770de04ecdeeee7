// A titled card whose rows are separated by thin lines.
export default function Section({ title, children }) {
  return (
    <section>
      <h2 className="mb-2 px-1 text-[11px] font-medium uppercase tracking-widest text-zinc-500">{title}</h2>
      <div className="glass-card divide-y divide-white/5">{children}</div>
    </section>
  );
}
