export default function StatCard({ icon, label, value, sub }) {
  return (
    <div className="flex min-w-0 flex-col gap-1 rounded-lg bg-white/[0.03] p-3">
      <span className="text-teal-300 [&>svg]:h-3.5 [&>svg]:w-3.5">{icon}</span>
      <span className="truncate text-sm font-semibold text-white">{value}</span>
      {typeof sub === 'string' && sub !== '' ? <span className="truncate text-[10px] text-teal-300">{sub}</span> : null}
      <span className="text-[10px] uppercase tracking-widest text-zinc-500">{label}</span>
    </div>
  );
}
