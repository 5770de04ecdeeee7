// A fixed fact: an icon, a label and a grey value at the right.
export default function InfoRow({ icon, label, value }) {
  return (
    <div className="flex items-center gap-3 px-4 py-3 text-sm">
      <span className="text-zinc-500">{icon}</span>
      <span className="flex-1 text-zinc-200">{label}</span>
      <span className="text-zinc-500">{value}</span>
    </div>
  );
}
