import { LoaderCircle, Power } from 'lucide-react';

// The connect buttons' icon: a spinner while a user action runs.
export default function ConnectIcon({ busy }) {
  return busy ? <LoaderCircle size={18} className="animate-spin" /> : <Power size={18} />;
}
